#include "merovane/form/layout.h"

#include <gtest/gtest.h>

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

TEST(LayoutTest, MainPageMinimumSizeIsTheControlsPlusTheMargin) {
  EXPECT_EQ(MainPageMinimumSize(), (Size{kRz.right() + kPageMargin, kZ2.bottom() + kPageMargin}));
  EXPECT_EQ(MainPageMinimumSize(), (Size{257, 102}));
}

}  // namespace
}  // namespace merovane::form
