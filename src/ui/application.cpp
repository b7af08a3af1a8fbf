#include "merovane/ui/application.h"

#include "merovane/form/application_title.h"
#include "merovane/ui/form_text.h"

namespace merovane::ui {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      errors_(ToQString(form::ApplicationTitle(applicationFilePath().toStdString()))) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    errors_.Show(std::current_exception());
    return false;
  }
}

}  // namespace merovane::ui
