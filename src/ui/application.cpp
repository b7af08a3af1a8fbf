#include "merovane/ui/application.h"

#include <QSettings>

#include "merovane/form/application_title.h"
#include "merovane/ui/form_text.h"

namespace merovane::ui {
namespace {

// The program keeps nothing from one start to the next, yet Qt's file dialog keeps its
// history, last folder and view in the user's settings. The user's settings files are
// placed below the program file, where no folder can be, so they are never read or written.
void KeepNoSettings() {
  const QString nowhere = QCoreApplication::applicationFilePath() + QStringLiteral("/settings");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, nowhere);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      errors_(ToQString(form::ApplicationTitle(applicationFilePath().toStdString()))) {
  KeepNoSettings();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    errors_.Show(std::current_exception());
    return false;
  }
}

}  // namespace merovane::ui
