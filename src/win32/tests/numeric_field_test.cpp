#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "window_fixture.h"

namespace merovane::win32::testing {
namespace {

wchar_t DecimalSeparator() {
  wchar_t separator[8] = L".";
  ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  return separator[0];
}

// The field with the caret at the end of its text and a beep that is counted.
class FieldTest : public WindowTest {
 protected:
  FieldTest() {
    field().SetBeep([this] { ++beeps_; });
    Put(L"10");
  }
  NumericField& field() { return form().z1(); }
  void Put(const std::wstring& text) {
    SetText(field().edit(), text);
    ::SendMessageW(field().edit(), EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
  }
  std::wstring Text() { return WindowText(field().edit()); }
  void Type(UINT message, wchar_t typed) { ::SendMessageW(field().edit(), message, typed, 1); }
  // The up-down's top or bottom button pressed, as the mouse does it.
  void PressButton(bool up) {
    RECT r{};
    ::GetClientRect(field().upDown(), &r);
    ::SendMessageW(field().upDown(), WM_LBUTTONDOWN, MK_LBUTTON,
                   MAKELPARAM(r.right / 2, up ? r.bottom / 4 : r.bottom * 3 / 4));
  }
  void Tick(UINT_PTR timer = NumericField::kRepeatTimerId) {
    ::SendMessageW(field().upDown(), WM_TIMER, timer, 0);
  }

  int beeps_ = 0;
};

struct KeyCase {
  const char* name;
  UINT message;  // WM_CHAR, or WM_SYSCHAR with Alt held
  wchar_t typed;
  bool accepted;
  const wchar_t* textAfter;  // typed at the end of "10"
};

class TypedKeyTest : public FieldTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TypedKeyTest, TakesOnlyWhatANumberHoldsAndBeepsOtherwise) {
  const KeyCase& c = GetParam();
  Type(c.message, c.typed == L'?' ? DecimalSeparator() : c.typed);
  EXPECT_EQ(beeps_, c.accepted ? 0 : 1);
  std::wstring expected = c.textAfter;
  if (c.typed == L'?') expected += DecimalSeparator();
  EXPECT_EQ(Text(), expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedKeyTest,
                         ::testing::Values(KeyCase{"Digit", WM_CHAR, L'5', true, L"105"},
                                           KeyCase{"Plus", WM_CHAR, L'+', true, L"10+"},
                                           KeyCase{"Minus", WM_CHAR, L'-', true, L"10-"},
                                           KeyCase{"DecimalSeparator", WM_CHAR, L'?', true, L"10"},
                                           KeyCase{"Backspace", WM_CHAR, L'\b', true, L"1"},
                                           KeyCase{"CtrlZUndoKey", WM_CHAR, 0x1A, true, L"10"},
                                           KeyCase{"CtrlBackspace", WM_CHAR, 0x7F, false, L"10"},
                                           KeyCase{"Letter", WM_CHAR, L'a', false, L"10"},
                                           KeyCase{"Blank", WM_CHAR, L' ', false, L"10"},
                                           KeyCase{"Enter", WM_CHAR, L'\r', false, L"10"},
                                           KeyCase{"CtrlEnter", WM_CHAR, L'\n', false, L"10"},
                                           KeyCase{"AltGrEuro", WM_CHAR, L'\u20ac', false, L"10"},
                                           KeyCase{"Cyrillic", WM_CHAR, L'\u0436', false, L"10"},
                                           KeyCase{"AltLetter", WM_SYSCHAR, L'x', false, L"10"},
                                           KeyCase{"AltEnter", WM_SYSCHAR, L'\r', false, L"10"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter on a field goes through the window's keyboard navigation too: it must reach the
// field and be refused there, not press Make.
TEST_F(FieldTest, EnterThroughTheLoopBeepsAndPressesNothing) {
  ::SetFocus(field().edit());
  PressKey(form(), VK_RETURN);
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(Text(), L"10");
  EXPECT_EQ(::GetFocus(), field().edit());
}

// Delete is a key the edit handles itself, with no character: it still deletes.
TEST_F(FieldTest, DeleteKeyDeletes) {
  ::SendMessageW(field().edit(), EM_SETSEL, 0, 0);
  ::SendMessageW(field().edit(), WM_KEYDOWN, VK_DELETE, 1);
  EXPECT_EQ(beeps_, 0);
  EXPECT_EQ(Text(), L"0");
}

TEST_F(FieldTest, PasteAndCutKeepWhatTheyGive) {
  Put(L"12abc");
  ::SendMessageW(field().edit(), EM_SETSEL, 0, 2);
  ::SendMessageW(field().edit(), WM_CUT, 0, 0);
  EXPECT_EQ(Text(), L"abc");
  ::SendMessageW(field().edit(), WM_PASTE, 0, 0);
  ::SendMessageW(field().edit(), WM_PASTE, 0, 0);
  EXPECT_EQ(Text(), L"1212abc");
  EXPECT_EQ(beeps_, 0);
  // Text that is not a whole number counts as 0.
  ::SendMessageW(field().edit(), WM_KEYDOWN, VK_UP, 1);
  EXPECT_EQ(Text(), L"1");
}

struct StepCase {
  const wchar_t* before;
  int step;
  const wchar_t* after;
};

class StepTest : public FieldTest, public ::testing::WithParamInterface<StepCase> {};

// Arrow keys and the up-down's buttons step alike; the shared rule is tested on its own,
// so these few cases only show that each way reaches it.
TEST_P(StepTest, ArrowKeysAndButtonsStepFromTheWholeNumber) {
  const StepCase& c = GetParam();
  Put(c.before);
  ::SendMessageW(field().edit(), WM_KEYDOWN, c.step > 0 ? VK_UP : VK_DOWN, 1);
  EXPECT_EQ(Text(), c.after) << "arrow key";

  Put(c.before);
  PressButton(c.step > 0);
  ::SendMessageW(field().upDown(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(Text(), c.after) << "button";

  Put(c.before);
  NMUPDOWN change{};
  change.hdr = {field().upDown(), 0, static_cast<UINT>(UDN_DELTAPOS)};
  change.iDelta = c.step;
  ::SendMessageW(::GetParent(field().upDown()), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  EXPECT_EQ(Text(), c.after) << "notification";
  EXPECT_EQ(beeps_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepTest,
    ::testing::Values(StepCase{L"110", +1, L"111"}, StepCase{L"110", -1, L"109"},
                      StepCase{L"0", -1, L"-1"}, StepCase{L"12abc", +1, L"1"},
                      StepCase{L"1.5", -1, L"-1"},
                      StepCase{L"99999999999999999999", +1, L"100000000000000000000"}));

TEST_F(FieldTest, AHeldButtonRepeatsAfter400ThenEvery100Ms) {
  PressButton(true);
  EXPECT_EQ(Text(), L"11");
  EXPECT_EQ(field().pendingRepeatMs(), 400);
  // The up-down's own repeat timers are swallowed.
  for (UINT_PTR own = 1; own <= 4; ++own) Tick(own);
  EXPECT_EQ(Text(), L"11");
  Tick();
  EXPECT_EQ(Text(), L"12");
  EXPECT_EQ(field().pendingRepeatMs(), 100);
  Tick();
  EXPECT_EQ(Text(), L"13");
  EXPECT_EQ(field().pendingRepeatMs(), 100);

  // Off the button the repeat pauses; back on it, it goes on.
  RECT r{};
  ::GetClientRect(field().upDown(), &r);
  ::SendMessageW(field().upDown(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right / 2, r.bottom - 1));
  Tick();
  EXPECT_EQ(Text(), L"13");
  ::SendMessageW(field().upDown(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right / 2, 1));
  Tick();
  EXPECT_EQ(Text(), L"14");

  ::SendMessageW(field().upDown(), WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, 1));
  EXPECT_EQ(field().pendingRepeatMs(), 0);
  Tick();
  EXPECT_EQ(Text(), L"14");

  PressButton(false);
  EXPECT_EQ(Text(), L"13");
  Tick();
  EXPECT_EQ(Text(), L"12");
  ::SendMessageW(field().upDown(), WM_LBUTTONUP, 0, 0);
}

TEST_F(FieldTest, LeavingTheFieldAndTheUpDownsOwnReportsChangeNothing) {
  Put(L"007");
  ::SetFocus(field().edit());
  ::SetFocus(form().Button1());
  // After each step the up-down reports its (unchanged) position; nothing rewrites the text.
  ::SendMessageW(::GetParent(field().upDown()), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1),
                 reinterpret_cast<LPARAM>(field().upDown()));
  Pump(form());
  EXPECT_EQ(Text(), L"007");
  EXPECT_EQ(::SendMessageW(field().upDown(), UDM_GETPOS32, 0, 0), 1);
}

}  // namespace
}  // namespace merovane::win32::testing
