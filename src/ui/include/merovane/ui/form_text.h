#pragma once

#include <string_view>

#include <QString>

namespace merovane::ui {

// The shared window texts are UTF-8.
inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace merovane::ui
