#pragma once

#include <array>
#include <string_view>

// The window as designed, in pixels at 96 dpi. A window on a screen of another density
// scales these; one whose font is wider than the designed one grows what its captions need.
namespace merovane::form {

struct Size {
  int width;
  int height;
  bool operator==(const Size&) const = default;
};

// Left and top within the parent.
struct Rect {
  int left;
  int top;
  int width;
  int height;
  constexpr int right() const { return left + width; }  // just past the last column
  constexpr int bottom() const { return top + height; }
  bool operator==(const Rect&) const = default;
};

inline constexpr Size kWindowSize{292, 202};  // frame and title bar included
inline constexpr Size kClientSize{284, 175};

// Within the client area: the page control above the status bar.
inline constexpr Rect kPageControl{0, 0, 284, 156};
inline constexpr Rect kStatusBar{0, 156, 284, 19};
// The status bar's one panel; being the last, it stretches to the right edge.
inline constexpr int kStatusPanelWidth = 50;

// Within the Main page.
inline constexpr Rect kLabel1{8, 16, 53, 13};
inline constexpr Rect kLabel2{8, 48, 50, 13};
inline constexpr Rect kLabel3{8, 80, 50, 13};
inline constexpr Rect kButton1{166, 68, 75, 25};
inline constexpr Rect kTt{72, 8, 57, 22};
inline constexpr Rect kZ1{72, 40, 57, 22};
inline constexpr Rect kZ2{72, 72, 57, 22};
inline constexpr Rect kRz{152, 16, 97, 17};

// Memo1 and wb fill their pages.
inline constexpr Rect kMemo1{0, 0, 276, 128};
inline constexpr Rect kWb{0, 0, 276, 128};

// The Main page's controls in the order Tab visits them; nothing else on the page takes
// the focus.
inline constexpr std::array<std::string_view, 5> kMainPageTabOrder = {"Button1", "tt", "z1", "z2",
                                                                      "rz"};

// Labels wider than designed push the fields, the check box and Make to the right, so that
// at least this gap stays between the labels and the fields.
inline constexpr int kMinLabelGap = 4;

// The Main page's content is as large as its controls plus this margin to the right and
// below; a window too small for it scrolls the page.
inline constexpr int kPageMargin = 8;

// The Main page's minimum content size for the designed geometry.
constexpr Size MainPageMinimumSize() {
  int right = 0;
  int bottom = 0;
  for (const Rect& r : {kLabel1, kLabel2, kLabel3, kButton1, kTt, kZ1, kZ2, kRz}) {
    right = r.right() > right ? r.right() : right;
    bottom = r.bottom() > bottom ? r.bottom() : bottom;
  }
  return {right + kPageMargin, bottom + kPageMargin};
}

}  // namespace merovane::form
