#include <QApplication>

#include "merovane/ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  merovane::ui::TForm1 form;
  form.show();
  return QApplication::exec();
}
