#include "merovane/form/layout.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace merovane::form {
namespace {

bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

TEST(LayoutTest, PageControlAndStatusBarFillTheClientArea) {
  EXPECT_EQ(kPageControl.width, kClientSize.width);
  EXPECT_EQ(kStatusBar.width, kClientSize.width);
  EXPECT_EQ(kStatusBar.top, kPageControl.bottom());
  EXPECT_EQ(kStatusBar.bottom(), kClientSize.height);
  EXPECT_EQ(kStatusBar.height, 19);
  // The frame adds the same on both sides; the title bar only above.
  EXPECT_EQ(kWindowSize.width - kClientSize.width, 8);
  EXPECT_GT(kWindowSize.height - kClientSize.height, kWindowSize.width - kClientSize.width);
}

TEST(LayoutTest, MainPageControlsLieApartInsideThePage) {
  const std::vector<std::pair<const char*, Rect>> controls = {
      {"Label1", kLabel1}, {"Label2", kLabel2}, {"Label3", kLabel3}, {"Button1", kButton1},
      {"tt", kTt},         {"z1", kZ1},         {"z2", kZ2},         {"rz", kRz}};
  for (const auto& [name, rect] : controls) {
    EXPECT_GE(rect.left, 0) << name;
    EXPECT_LE(rect.right(), kMemo1.width) << name;
    EXPECT_LE(rect.bottom(), kMemo1.height) << name;
    for (const auto& [otherName, other] : controls)
      EXPECT_TRUE(name == otherName || !Overlap(rect, other)) << name << " / " << otherName;
  }
  EXPECT_GE(kTt.left - kLabel1.right(), kMinLabelGap);
}

TEST(LayoutTest, ScalesAsTheSystemRoundsHalvesAway) {
  const struct {
    int designed;
    int dpi;
    int expected;
  } cases[] = {{0, 144, 0},  {1, 144, 2},   {53, 144, 80},   {57, 120, 71},
               {75, 96, 75}, {-3, 144, -5}, {292, 192, 584}, {11, 72, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(Scaled(c.designed, c.dpi), c.expected) << c.designed << " at " << c.dpi;
}

using Needs = std::map<MainControl, Size>;

struct LayoutCase {
  const char* name;
  int dpi;
  Needs needs;  // what is not here needs nothing
  // Expected: how far the controls right of the labels move, and the content's size.
  int shift;
  Size content;
  std::map<MainControl, Size> grownTo;  // sizes other than the scaled designed ones
};

class MainPageLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MainPageLayoutTest, CaptionsGetTheirRoomAndWideLabelsPushTheRestRight) {
  const LayoutCase& c = GetParam();
  const MainPageLayout layout = LayOutMainPage(
      [&](MainControl control) {
        const auto found = c.needs.find(control);
        return found == c.needs.end() ? Size{0, 0} : found->second;
      },
      c.dpi);
  const std::map<MainControl, Rect> designed = {
      {MainControl::kButton1, kButton1}, {MainControl::kTt, kTt},
      {MainControl::kZ1, kZ1},           {MainControl::kZ2, kZ2},
      {MainControl::kRz, kRz},           {MainControl::kLabel1, kLabel1},
      {MainControl::kLabel2, kLabel2},   {MainControl::kLabel3, kLabel3}};
  for (const auto& [control, rect] : designed) {
    const bool label = control == MainControl::kLabel1 || control == MainControl::kLabel2 ||
                       control == MainControl::kLabel3;
    Rect expected = Scaled(rect, c.dpi);
    if (!label) expected.left += c.shift;
    if (const auto grown = c.grownTo.find(control); grown != c.grownTo.end()) {
      expected.width = grown->second.width;
      expected.height = grown->second.height;
    }
    EXPECT_EQ(layout[control], expected) << static_cast<int>(control);
    if (!label) {
      EXPECT_GE(layout[control].left, layout[MainControl::kLabel1].right());
    }
  }
  EXPECT_EQ(layout.content, c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, MainPageLayoutTest,
    ::testing::Values(
        // Captions that fit: the controls as designed, the content reaching rz's right and
        // z2's bottom plus the margin.
        LayoutCase{"Designed", 96, {{MainControl::kLabel1, {40, 13}}}, 0, {257, 102}, {}},
        LayoutCase{"Dpi144", 144, {}, 0, {386, 153}, {}},
        // Label2 needs 90 pixels: the fields start 4 past it, 30 further right than designed.
        LayoutCase{"WideLabel",
                   96,
                   {{MainControl::kLabel2, {90, 15}}},
                   30,
                   {287, 102},
                   {{MainControl::kLabel2, {90, 15}}}},
        // The widest of the labels decides, and a label just within the gap moves nothing.
        LayoutCase{"WidestLabelDecides",
                   96,
                   {{MainControl::kLabel1, {64, 13}}, {MainControl::kLabel3, {70, 13}}},
                   10,
                   {267, 102},
                   {{MainControl::kLabel1, {64, 13}}, {MainControl::kLabel3, {70, 13}}}},
        LayoutCase{"LabelWithinTheGap",
                   96,
                   {{MainControl::kLabel1, {60, 13}}},
                   0,
                   {257, 102},
                   {{MainControl::kLabel1, {60, 13}}}},
        // Make and the check box grow by themselves and push nothing.
        LayoutCase{"WideMakeAndCheckBox",
                   96,
                   {{MainControl::kButton1, {90, 28}}, {MainControl::kRz, {110, 17}}},
                   0,
                   {270, 104},
                   {{MainControl::kButton1, {90, 28}}, {MainControl::kRz, {110, 17}}}},
        // The gap is scaled too: at 144 dpi Label1 of 100 pixels ends at 112, the fields
        // start at 118 instead of 108.
        LayoutCase{"WideLabelAt144",
                   144,
                   {{MainControl::kLabel1, {100, 20}}},
                   10,
                   {396, 153},
                   {{MainControl::kLabel1, {100, 20}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutTest, CountsShownWholeAreEachMadeOfOneDigit) {
  EXPECT_EQ(CountsShownWhole(), (std::vector<std::int32_t>{0, 11111, 22222, 33333, 44444, 55555,
                                                           66666, 77777, 88888, 99999}));
}

}  // namespace
}  // namespace merovane::form
