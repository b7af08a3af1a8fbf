#pragma once

#include <QApplication>

#include "merovane/ui/error_box.h"

namespace merovane::ui {

// The application object. Whatever error escapes an event handler ends up in its one error
// box, and the program goes on running.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  ErrorBox& errors() { return errors_; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ErrorBox errors_;
};

}  // namespace merovane::ui
