#include "merovane/ui/error_box.h"

#include <stdexcept>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "merovane/text/text.h"

namespace merovane::ui {

QString ApplicationTitle(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  const qsizetype stop = name.indexOf(QLatin1Char('.'));
  if (stop >= 0) name.truncate(stop);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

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
