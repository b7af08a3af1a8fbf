// The Main page scrolls its controls itself when the window is smaller than they need.
#include <algorithm>

#include "main_window_parts.h"

namespace merovane::win32 {
namespace {

// The up-down's width beside the edit, at 96 dpi.
constexpr int kUpDownWidth = 16;

RECT Offset(RECT r, POINT by) {
  ::OffsetRect(&r, -by.x, -by.y);
  return r;
}

}  // namespace

void TForm1::PlaceMainPage(const form::MainPageLayout& layout) {
  mainPage_ = layout;
  PlaceScrolledMainPage();
}

void TForm1::PlaceScrolledMainPage() {
  // Nothing to place before the first layout.
  if (layingOut_ || mainPage_.content.width == 0) return;
  layingOut_ = true;
  // Below its content's size the page scrolls.
  const int contentWidth = mainPage_.content.width;
  const int contentHeight = mainPage_.content.height;
  RECT outer{};
  ::GetWindowRect(TabSheet1_, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL);
  const int barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
  bool horizontal = width < contentWidth;
  bool vertical = height < contentHeight;
  if (horizontal && !vertical) vertical = height - barHeight < contentHeight;
  if (vertical && !horizontal) horizontal = width - barWidth < contentWidth;
  const int visibleWidth = width - (vertical ? barWidth : 0);
  const int visibleHeight = height - (horizontal ? barHeight : 0);
  mainScroll_.x = horizontal ? std::clamp<int>(mainScroll_.x, 0, contentWidth - visibleWidth) : 0;
  mainScroll_.y = vertical ? std::clamp<int>(mainScroll_.y, 0, contentHeight - visibleHeight) : 0;
  const auto setBar = [this](int bar, bool shown, int content, int visible, int position) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = shown ? content - 1 : 0;
    info.nPage = shown ? static_cast<UINT>(std::max(visible, 0)) : 0;
    info.nPos = position;
    ::SetScrollInfo(TabSheet1_, bar, &info, TRUE);
    ::ShowScrollBar(TabSheet1_, bar, shown);
  };
  setBar(SB_HORZ, horizontal, contentWidth, visibleWidth, mainScroll_.x);
  setBar(SB_VERT, vertical, contentHeight, visibleHeight, mainScroll_.y);

  for (const form::MainControl control : form::kMainControls) {
    const RECT r = Offset(ToRect(mainPage_[control]), mainScroll_);
    if (NumericField* field = Field(control))
      field->Place(r, Scale(kUpDownWidth));
    else
      Place(Control(control), r);
  }
  layingOut_ = false;
}

void TForm1::ScrollMainPage(int bar, WORD request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!::GetScrollInfo(TabSheet1_, bar, &info)) return;
  const int line = Scale(8);
  int position = info.nPos;
  switch (request) {
    case SB_LINEUP:
      position -= line;
      break;
    case SB_LINEDOWN:
      position += line;
      break;
    case SB_PAGEUP:
      position -= static_cast<int>(info.nPage);
      break;
    case SB_PAGEDOWN:
      position += static_cast<int>(info.nPage);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      position = info.nTrackPos;
      break;
    case SB_TOP:
      position = info.nMin;
      break;
    case SB_BOTTOM:
      position = info.nMax;
      break;
    default:
      return;
  }
  position = std::clamp(position, info.nMin,
                        std::max(info.nMin, info.nMax - static_cast<int>(info.nPage) + 1));
  (bar == SB_HORZ ? mainScroll_.x : mainScroll_.y) = position;
  PlaceScrolledMainPage();
}

}  // namespace merovane::win32
