#include "merovane/platform/photo_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "host_name.h"
#include "merovane/platform/errors.h"

namespace merovane {
namespace {

struct NameCase {
  const char* name;
  bool taken;
};

class IsPhotoNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsPhotoNameTest, TakesVisibleJpgNamesInAnyCase) {
  EXPECT_EQ(IsPhotoName(GetParam().name), GetParam().taken) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, IsPhotoNameTest,
    ::testing::Values(NameCase{"a.jpg", true}, NameCase{"PHOTO.JPG", true},
                      NameCase{"Mixed.JpG", true}, NameCase{"My Photo 01.JPG", true},
                      NameCase{"a=b[1].jpg", true}, NameCase{"\xff\xfe.jpg", true},
                      NameCase{"x.jpg.jpg", true}, NameCase{".jpg", false},
                      NameCase{".hidden.jpg", false}, NameCase{"a.jpeg", false},
                      NameCase{"a.jpgx", false}, NameCase{"a.jpg ", false}, NameCase{"ajpg", false},
                      NameCase{"a\r.jpg", false}, NameCase{"line\nbreak.jpg", false},
                      NameCase{"tab\t.jpg", false}));

TEST(FolderOrderTest, FoldsLettersToUpperCaseWithoutNaturalNumbers) {
  std::vector<std::string> names = {"img_2.jpg", "IMG_10.jpg", "b.jpg",  "A.jpg", "a.jpg", "_x.jpg",
                                    "Z.JPG",     "a_b.jpg",    "ab.jpg", "a.JPG", "0.jpg"};
  SortInFolderOrder(names);
  // "_" (95) sorts after the upper-case letters it is compared with; ties by plain bytes.
  const std::vector<std::string> expected = {"0.jpg",     "A.jpg",   "a.JPG", "a.jpg",
                                             "ab.jpg",    "a_b.jpg", "b.jpg", "IMG_10.jpg",
                                             "img_2.jpg", "Z.JPG",   "_x.jpg"};
  EXPECT_EQ(names, expected);
}

TEST(FolderOrderTest, IsAStrictOrder) {
  EXPECT_FALSE(ComesBeforeInFolderOrder("a.jpg", "a.jpg"));
  EXPECT_TRUE(ComesBeforeInFolderOrder("A.jpg", "a.jpg"));
  EXPECT_FALSE(ComesBeforeInFolderOrder("a.jpg", "A.jpg"));
  EXPECT_TRUE(ComesBeforeInFolderOrder("a.jpg", "a.jpg2"));
  EXPECT_TRUE(ComesBeforeInFolderOrder("Z.jpg", "\xc3\xa9.jpg"));  // letters beyond ASCII last
}

// The names as a test writes them, in UTF-8, turned into the host's; empty when the host
// cannot hold one of them.
std::vector<std::string> HostNames(const std::vector<std::string>& utf8) {
  std::vector<std::string> names;
  for (const std::string& name : utf8) {
    std::optional<std::string> host = testing::HostName(name);
    if (!host) return {};
    names.push_back(*host);
  }
  return names;
}

TEST(FolderOrderTest, NamesBeyondAsciiGoByTheirCapitals) {
  const std::vector<std::string> expected =
      HostNames({"img_10.jpg", "IMG_2.jpg", "zebra.jpg", "æble.jpg", "été 2019.jpg", "Été 2020.jpg",
                 "Øre.jpg", "€uro.jpg"});
  if (expected.empty()) GTEST_SKIP() << "the code page cannot hold the names";
  std::vector<std::string> names = {expected[7], expected[6], expected[5], expected[4],
                                    expected[3], expected[2], expected[1], expected[0]};
  SortInFolderOrder(names);
  EXPECT_EQ(names, expected);
}

struct OrderCase {
  const char* what;
  const char* earlier;  // UTF-8
  const char* later;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.what;
}

class FolderOrderPairTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FolderOrderPairTest, PutsTheFirstBeforeTheSecond) {
  const std::vector<std::string> names = HostNames({GetParam().earlier, GetParam().later});
  if (names.empty()) GTEST_SKIP() << "the code page cannot hold the names";
  EXPECT_TRUE(ComesBeforeInFolderOrder(names[0], names[1]));
  EXPECT_FALSE(ComesBeforeInFolderOrder(names[1], names[0]));
  std::vector<std::string> sorted = {names[1], names[0]};
  SortInFolderOrder(sorted);
  EXPECT_EQ(sorted, names);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FolderOrderPairTest,
    ::testing::Values(
        OrderCase{"a small letter counts as its capital", "éa.jpg", "Éb.jpg"},
        OrderCase{"capitals beyond Latin-1", "œ.jpg", "ÿ.jpg"},  // Œ U+0152, Ÿ U+0178
        OrderCase{"capitals of Cyrillic", "ё.jpg", "Ж.jpg"},     // Ё U+0401, Ж U+0416
        OrderCase{"a name's end comes before more of it", "été.jpg", "ÉTÉ.jpg.jpg"},
        OrderCase{"same but for case: the capital first", "É.jpg", "é.jpg"},
        OrderCase{"same but for ASCII case: the capital first", "A.jpg", "a.jpg"},
        // Beyond 16 bits a character is a surrogate pair, whose units sort below U+E000.
        OrderCase{"beyond 16 bits before the last of the 16", "\U0001F600.jpg", "\uFF21.jpg"},
        OrderCase{"beyond 16 bits after the rest", "\u4E00.jpg", "\U0001F600.jpg"},
        // The case table maps 16-bit units only: Deseret's small letters stay small.
        OrderCase{"no capitals beyond 16 bits", "\U00010400b.jpg", "\U00010428a.jpg"}));

// Names whose capitals differ in length from them (ı and ſ become I and S), beyond 16 bits,
// not UTF-8, prefixes of each other: the order is still total, and the sort keeps it.
TEST(FolderOrderTest, IsATotalOrderThatTheSortKeeps) {
  std::vector<std::string> names;
  for (const char* utf8 :
       {"a.jpg",          "A.jpg",        "I.jpg",         "i.jpg",          "ı.jpg",
        "ıb.jpg",         "Ia.jpg",       "s.jpg",         "ſ.jpg",          "S.jpg",
        "ſa.jpg",         "é.jpg",        "É.jpg",         "été.jpg",        "ÉTÉ.jpg",
        "Été 1.jpg",      "Ａ.jpg",       "ａ.jpg",        "\U0001F600.jpg", "\U00010400.jpg",
        "\U00010428.jpg", "一.jpg",       "\xC9t\xE9.jpg", "\xE9.jpg",       "\xFF.jpg",
        "\xC3.jpg",       "\xE2\x82.jpg", "z.jpg",         "_.jpg"}) {
    if (std::optional<std::string> name = testing::HostName(utf8)) names.push_back(*name);
  }
  for (const std::string& a : names) {
    EXPECT_FALSE(ComesBeforeInFolderOrder(a, a)) << a;
    for (const std::string& b : names) {
      if (a == b) continue;
      EXPECT_NE(ComesBeforeInFolderOrder(a, b), ComesBeforeInFolderOrder(b, a)) << a << " " << b;
      for (const std::string& c : names) {
        if (ComesBeforeInFolderOrder(a, b) && ComesBeforeInFolderOrder(b, c)) {
          EXPECT_TRUE(ComesBeforeInFolderOrder(a, c)) << a << " " << b << " " << c;
        }
      }
    }
  }
  std::vector<std::string> sorted(names.rbegin(), names.rend());
  SortInFolderOrder(sorted);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    EXPECT_TRUE(ComesBeforeInFolderOrder(sorted[i - 1], sorted[i]))
        << sorted[i - 1] << " " << sorted[i];
}

// A folder of ASCII names, as cameras write them, is sorted apart from the rest: the order
// must be the comparison's, and no name may be lost or doubled.
TEST(FolderOrderTest, SortsAFolderOfAsciiNamesByTheSameComparison) {
  std::vector<std::string> names;
  const char* stems[] = {"IMG_", "img_", "DSC", "dsc_", "P", "_MG_", "Img-"};
  for (int i = 0; i < 600; ++i) {
    std::string name = stems[i % 7];
    name += std::to_string((i * 7919) % 1000);
    name += i % 5 == 0 ? ".JPG" : ".jpg";
    names.push_back(std::move(name));
  }
  names.push_back("img_1.jpg");
  names.push_back("IMG_1.jpg");  // equal but for case
  std::vector<std::string> sorted = names;
  SortInFolderOrder(sorted);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    EXPECT_FALSE(ComesBeforeInFolderOrder(sorted[i], sorted[i - 1]))
        << sorted[i - 1] << " " << sorted[i];
  std::sort(names.begin(), names.end());
  std::vector<std::string> sameNames = sorted;
  std::sort(sameNames.begin(), sameNames.end());
  EXPECT_EQ(sameNames, names);
}

// Bytes that are not UTF-8 could not become a name on NTFS at all: such names come last.
TEST(FolderOrderTest, NamesNotInUtf8ComeAfterTheRest) {
  std::vector<std::string> names = {"\xC9t\xE9.jpg", "\xE2\x82\xACuro.jpg", "\xE9.jpg", "b.jpg",
                                    "\xFF.jpg",      "\xE9t\xE9.jpg"};
  SortInFolderOrder(names);
  const std::vector<std::string> expected = {"b.jpg",    "\xE2\x82\xACuro.jpg", "\xC9t\xE9.jpg",
                                             "\xE9.jpg", "\xE9t\xE9.jpg",       "\xFF.jpg"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(ComesBeforeInFolderOrder("\xE2\x82\xACuro.jpg", "\xC9t\xE9.jpg"));
  EXPECT_FALSE(ComesBeforeInFolderOrder("\xC9t\xE9.jpg", "\xE2\x82\xACuro.jpg"));
}

TEST(IoErrorTest, WordsTheKnownCodes) {
  EXPECT_STREQ(IoError(2).what(), "File not found");
  EXPECT_STREQ(IoError(3).what(), "Invalid filename");
  EXPECT_STREQ(IoError(4).what(), "Too many open files");
  EXPECT_STREQ(IoError(5).what(), "File access denied");
  EXPECT_STREQ(IoError(32).what(), "I/O error 32");
  EXPECT_STREQ(IoError(112).what(), "I/O error 112");
  EXPECT_EQ(IoError(112).code(), 112);
}

}  // namespace
}  // namespace merovane
