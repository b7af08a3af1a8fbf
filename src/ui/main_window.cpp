#include "merovane/ui/main_window.h"

namespace merovane::ui {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) { setObjectName("Form1"); }

}  // namespace merovane::ui
