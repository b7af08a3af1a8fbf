#include "merovane/ui/error_box.h"

#include <stdexcept>

#include <QApplication>
#include <QMessageBox>

#include "merovane/text/text.h"

namespace merovane::ui {

QString ErrorText(const std::exception_ptr& error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unexpected error";
  }
  return QString::fromStdString(WithFullStop(message));
}

ErrorBox::ErrorBox(QString title)
    : title_(std::move(title)), present_([](QMessageBox& box) { box.exec(); }) {}

void ErrorBox::Show(const std::exception_ptr& error) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorText(error), QMessageBox::Ok,
                  QApplication::activeWindow());
  present_(box);
}

}  // namespace merovane::ui
