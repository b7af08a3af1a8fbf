#include "merovane/ui/application.h"

namespace merovane::ui {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), errors_(ApplicationTitle(applicationFilePath())) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    errors_.Show(std::current_exception());
    return false;
  }
}

}  // namespace merovane::ui
