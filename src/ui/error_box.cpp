#include "merovane/ui/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "merovane/form/error_box_text.h"

namespace merovane::ui {

QString ErrorText(const std::exception_ptr& error) {
  return QString::fromStdString(form::ErrorBoxText(error));
}

ErrorBox::ErrorBox(QString title)
    : title_(std::move(title)), present_([](QMessageBox& box) { box.exec(); }) {}

void ErrorBox::Show(const std::exception_ptr& error) {
  Show(ErrorText(error));
}

void ErrorBox::Show(const QString& text) {
  QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok,
                  QApplication::activeWindow());
  present_(box);
}

}  // namespace merovane::ui
