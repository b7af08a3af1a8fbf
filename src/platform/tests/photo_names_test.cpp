#include "merovane/platform/photo_names.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(ComesBeforeInFolderOrder("Z.jpg", "\xc3\xa9.jpg"));  // bytes above 127 last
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
