#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovane/form/layout.h"
#include "merovane/show/generator.h"
#include "merovane/show/show.h"

namespace merovane::form {

// What the main window's shared behaviour asks of a window, whatever its toolkit. Texts of
// the window are UTF-8; paths, settings and error texts are as the engine takes and gives
// them (the system's ANSI code page on Windows).
class MainView {
 public:
  virtual ~MainView() = default;

  // Asks the user for a photo in the folder to make the show for; nothing when cancelled.
  // Throws when the chosen path cannot be handed to the engine as it is.
  virtual std::optional<std::string> ChoosePhoto() = 0;
  // The fields and the check box as they are now. Throws when a field cannot be handed on.
  virtual ShowSettings ReadSettings() = 0;
  virtual void SetFieldText(MainControl field, std::string_view text) = 0;
  virtual void EnableMake(bool enabled) = 0;

  virtual std::string StatusLine() = 0;
  virtual void SetStatusLine(std::string_view text) = 0;
  // Lets the window repaint and take input for a moment; false when the program is ending.
  virtual bool LetEventsThrough() = 0;
  virtual void ShowError(const std::string& text) = 0;
  // The window was asked to close during a run, which has now ended.
  virtual void CloseWindow() = 0;
  // A run has written `show`; it stays kept until the next run writes one.
  virtual void ShowMade(const Show& show) { (void)show; }
  // Preview is usable once a run of this window has written a show.
  virtual void EnablePreview(bool enabled) { (void)enabled; }
  // Readies the preview window of `show` unseen, its first frames drawn meanwhile, for
  // OpenPreview to show.
  virtual void PreparePreview(const Show& show) { (void)show; }
  // Opens the preview window of `show`, the cells the last run made.
  virtual void OpenPreview(const Show& show) { (void)show; }
  // When the open preview is saving a video: brings it to the front, its save going on, and
  // says so.
  virtual bool RaiseSavingPreview() { return false; }

  // What a control's caption needs in the window's font, in the window's pixels; nothing
  // for a field.
  virtual Size CaptionNeeds(MainControl control) = 0;
  // The screen density the window lays itself out for.
  virtual int Dpi() = 0;
  virtual void PlaceMainPage(const MainPageLayout& layout) = 0;

  // The status line's width in the status bar's font, and the room its panel has for text
  // at the window's present width.
  virtual int StatusTextWidth(std::string_view text) = 0;
  virtual int StatusTextRoom() = 0;
  virtual void WidenWindowBy(int pixels) = 0;
};

}  // namespace merovane::form
