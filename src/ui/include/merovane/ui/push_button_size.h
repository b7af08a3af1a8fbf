#pragma once

#include <QSize>

class QPushButton;

namespace merovane::ui {

// The designed size of a push button, grown only where its caption, in the button's font
// and style, needs more room. (Styles such as Fusion make any button with a caption at
// least 80 pixels wide, which would overrule a designed 75.)
QSize PushButtonSize(const QPushButton& button, QSize designed);

}  // namespace merovane::ui
