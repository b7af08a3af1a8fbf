#pragma once

#include <QString>
#include <QStringList>

namespace merovane::ui {

// The program's home page: named in the caption and the manual, and shown on the Other page.
inline constexpr const char* kHomePageUrl = "https://merovane.org";

// "Merovane", six blanks, the home page address.
QString WindowCaption();

// The Manual page's fourteen lines, as the field shows them.
QStringList ManualLines();

}  // namespace merovane::ui
