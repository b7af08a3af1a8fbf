#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <functional>

namespace merovane::win32 {

// An edit with an up-down control beside it that keeps whatever the user typed or pasted.
// The up-down is only a pair of buttons: it has no buddy number, so it never rewrites the
// text; each step puts the shared stepping rule's result in place. A held button repeats on
// the shared timing rather than on the up-down's own, whose timers are swallowed.
class NumericField {
 public:
  // The edit and the up-down are children of `parent`, with the edit's control id `id`.
  NumericField(HWND parent, int id);
  ~NumericField();
  NumericField(const NumericField&) = delete;
  NumericField& operator=(const NumericField&) = delete;

  HWND edit() const { return edit_; }
  HWND upDown() const { return upDown_; }

  // Places the edit and the up-down together in `rect` (parent coordinates); the up-down
  // takes `buttonWidth` pixels at the right.
  void Place(const RECT& rect, int buttonWidth);

  void StepBy(int step);

  // What the parent does with the up-down's UDN_DELTAPOS; returns the notification's result.
  LRESULT OnDeltaPos(const NMUPDOWN& change);

  // Tests replace the beep to observe it.
  void SetBeep(std::function<void()> beep) { beep_ = std::move(beep); }

  // The pause of the pending repeat of a held button in ms, 0 when none is pending.
  int pendingRepeatMs() const { return pendingRepeatMs_; }

  // The up-down's timer id for the held button's repeat.
  static constexpr UINT_PTR kRepeatTimerId = 0x4D52;

 private:
  static LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR self);
  static LRESULT CALLBACK UpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
  LRESULT OnEditMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnUpDownMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool PointerOnPressedButton() const;
  void StopRepeat();

  HWND edit_ = nullptr;
  HWND upDown_ = nullptr;
  wchar_t decimalSeparator_ = L'.';
  std::function<void()> beep_;
  int pressedStep_ = 0;  // +1 or -1 while a button is held
  POINT pointer_{};      // where the held button's pointer is, in the up-down's coordinates
  int pendingRepeatMs_ = 0;
};

}  // namespace merovane::win32
