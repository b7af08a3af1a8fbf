#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace merovane::win32 {

// A font handle that deletes itself.
class UniqueFont {
 public:
  explicit UniqueFont(HFONT font = nullptr) : font_(font) {}
  ~UniqueFont() { Reset(); }
  UniqueFont(const UniqueFont&) = delete;
  UniqueFont& operator=(const UniqueFont&) = delete;
  void Reset(HFONT font = nullptr) {
    if (font_) ::DeleteObject(font_);
    font_ = font;
  }
  HFONT get() const { return font_; }

 private:
  HFONT font_;
};

}  // namespace merovane::win32
