#include "merovane/form/layout.h"

#include <algorithm>

namespace merovane::form {
namespace {

constexpr int kDesignedDpi = 96;

// The controls as designed, in the order of MainControl.
constexpr std::array<Rect, kMainControls.size()> kDesigned = {kButton1, kTt,     kZ1,     kZ2,
                                                              kRz,      kLabel1, kLabel2, kLabel3};

bool IsLabel(MainControl control) {
  return control == MainControl::kLabel1 || control == MainControl::kLabel2 ||
         control == MainControl::kLabel3;
}

}  // namespace

int Scaled(int designed, int dpi) {
  // As the system's MulDiv rounds: halves away from zero.
  const long long product = static_cast<long long>(designed) * dpi;
  const long long half = product < 0 ? -kDesignedDpi / 2 : kDesignedDpi / 2;
  return static_cast<int>((product + half) / kDesignedDpi);
}

Rect Scaled(const Rect& designed, int dpi) {
  return {Scaled(designed.left, dpi), Scaled(designed.top, dpi), Scaled(designed.width, dpi),
          Scaled(designed.height, dpi)};
}

MainPageLayout LayOutMainPage(const std::function<Size(MainControl)>& needs, int dpi) {
  MainPageLayout layout;
  for (const MainControl control : kMainControls) {
    Rect& place = layout[control];
    place = Scaled(kDesigned[static_cast<std::size_t>(control)], dpi);
    const Size needed = needs(control);
    place.width = std::max(place.width, needed.width);
    place.height = std::max(place.height, needed.height);
  }

  int labelsRight = 0;
  for (const MainControl control : kMainControls) {
    if (IsLabel(control)) labelsRight = std::max(labelsRight, layout[control].right());
  }
  const int shift = std::max(0, labelsRight + Scaled(kMinLabelGap, dpi) - Scaled(kTt.left, dpi));
  for (const MainControl control : kMainControls) {
    if (!IsLabel(control)) layout[control].left += shift;
  }

  for (const Rect& place : layout.places) {
    layout.content.width = std::max(layout.content.width, place.right());
    layout.content.height = std::max(layout.content.height, place.bottom());
  }
  layout.content.width += Scaled(kPageMargin, dpi);
  layout.content.height += Scaled(kPageMargin, dpi);
  return layout;
}

std::vector<std::int32_t> CountsShownWhole() {
  constexpr std::int32_t kLargest = 99999;
  std::vector<std::int32_t> counts;
  for (std::int32_t count = 0; count <= kLargest; count += kLargest / 9) counts.push_back(count);
  return counts;
}

}  // namespace merovane::form
