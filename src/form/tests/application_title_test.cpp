#include "merovane/form/application_title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace merovane::form {
namespace {

struct TitleCase {
  const char* name;
  std::string program;
  std::string title;
};

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, IsTheProgramsNameInLowerCaseAfterItsFirstCharacter) {
  EXPECT_EQ(ApplicationTitle(GetParam().program), GetParam().title);
}

std::vector<TitleCase> Titles() {
  std::vector<TitleCase> titles = {
      TitleCase{"WindowsProgram", "C:\\Program Files\\Merovane\\merovane.exe", "merovane"},
      TitleCase{"LinuxProgram", "/usr/bin/merovane", "merovane"},
      TitleCase{"CapitalsAfterTheFirst", "/opt/tools/PhotoTool.exe", "Phototool"},
      TitleCase{"CutAtTheFirstFullStop", "MeroVane.bin.old", "Merovane"},
      TitleCase{"FullStopInAFolderIsNotCut", "/opt/v1.2/TOOL", "Tool"},
      TitleCase{"MixedSeparators", "C:/Tools\\sub/PROG.EXE", "Prog"},
      TitleCase{"FirstLetterKeptSmall", "mEROVANE", "merovane"},
      TitleCase{"OneLetter", "/bin/X", "X"},
      TitleCase{"NoName", "C:\\Tools\\", ""},
      TitleCase{"OnlyAnExtension", "/bin/.hidden", ""},
      TitleCase{"Empty", "", ""},
      TitleCase{"DigitsAndSigns", "A1_B-C", "A1_b-c"},
      TitleCase{"Cyrillic", "/bin/ПРОГРАММА", "Программа"},
      TitleCase{"CyrillicIo", "ЁЛКА.exe", "Ёлка"},
      TitleCase{"UkrainianLetters", "ЇЖАК ІЄҐ", "Їжак ієґ"},
      TitleCase{"Latin1", "ÉCOLE ÀÇÑØÞ", "École àçñøþ"},
      TitleCase{"MultiplicationSignKept", "A×B", "A×b"},
      TitleCase{"LatinExtended", "ŁÓDŹ ŒŸĲ", "Łódź œÿĳ"},
      TitleCase{"Greek", "ΑΘΉΝΑ ΣΩ", "Αθήνα σω"},
      TitleCase{"FirstCharacterWhole", "ÄBC", "Äbc"},
      TitleCase{"FullWidthLatin", "Ａ東京ＡＢ", "Ａ東京ａｂ"},
      TitleCase{"VietnameseHornedLetters", "ƠƯ ĐIỆN", "Ơư điện"},
      TitleCase{"Armenian", "ՀԱՅԱՍՏԱՆ", "Հայաստան"},
      TitleCase{"LatinExtendedB", "ǄǇǊȘȚ", "Ǆǉǌșț"},
      TitleCase{"GreekExtended", "ἈἘἨ", "Ἀἐἠ"},
      TitleCase{"RomanNumerals", "ⅫⅣ", "Ⅻⅳ"},
      TitleCase{"NoCaseKept", "A東京1½ß", "A東京1½ß"},
      TitleCase{"BeyondSixteenBitsKept", "A\U00010400", "A\U00010400"},
      TitleCase{"InvalidBytesKept", "P\xFF\xC3Q.exe", "P\xFF\xC3q"},
      TitleCase{"CutSequenceKept", "PQ\xD0", "Pq\xD0"},
      TitleCase{"OverlongSequenceKept", "P\xC1\x81Q", "P\xC1\x81q"}};
#ifndef _WIN32
  // The C library lowers the dotted capital I to a plain i; Wine's CharLowerW keeps it.
  titles.push_back({"TurkishI", "Xİ", "Xi"});
#endif
  return titles;
}

INSTANTIATE_TEST_SUITE_P(Titles, ApplicationTitleTest, ::testing::ValuesIn(Titles()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane::form
