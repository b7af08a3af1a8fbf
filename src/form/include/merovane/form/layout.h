#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// Labels wider than designed push the fields, the check box and Make to the right, so that
// at least this gap stays between the labels and the fields.
inline constexpr int kMinLabelGap = 4;

// The Main page's content is as large as its controls plus this margin to the right and
// below; a window too small for it scrolls the page.
inline constexpr int kPageMargin = 8;

// The Main page's controls, in the order Tab visits them (the labels take no focus).
enum class MainControl { kButton1, kTt, kZ1, kZ2, kRz, kLabel1, kLabel2, kLabel3 };
inline constexpr std::array<MainControl, 8> kMainControls = {
    MainControl::kButton1, MainControl::kTt,     MainControl::kZ1,     MainControl::kZ2,
    MainControl::kRz,      MainControl::kLabel1, MainControl::kLabel2, MainControl::kLabel3};

// Where each control of the Main page goes and how large the page's content is, in the
// window's own pixels.
struct MainPageLayout {
  std::array<Rect, kMainControls.size()> places{};
  Size content{};
  Rect& operator[](MainControl control) { return places[static_cast<std::size_t>(control)]; }
  const Rect& operator[](MainControl control) const {
    return places[static_cast<std::size_t>(control)];
  }
};

// A designed length on a screen of `dpi` (96 is the designed density), rounded to the nearest
// pixel.
int Scaled(int designed, int dpi);
Rect Scaled(const Rect& designed, int dpi);

// The Main page laid out in a font that may need more room than the designed one. `needs`
// gives what a control's caption needs in the window's pixels (nothing for a field): a
// caption gets at least that, and labels that grow push the fields, the check box and Make
// to the right.
MainPageLayout LayOutMainPage(const std::function<Size(MainControl)>& needs, int dpi);

// The counts whose result lines the status bar must show whole from the start: each made of
// one digit, up to the largest a folder is expected to hold, as digits of a face may differ
// in width.
std::vector<std::int32_t> CountsShownWhole();

}  // namespace merovane::form
