#pragma once

#include <exception>
#include <functional>

#include <QString>

class QMessageBox;

namespace merovane::ui {

// The text an error shows: its own message with the full-stop rule applied.
QString ErrorText(const std::exception_ptr& error);

// The standard error box: the error's text, the error icon, one OK button, the
// application's title. One of these serves the whole application.
class ErrorBox {
 public:
  using Presenter = std::function<void(QMessageBox&)>;

  explicit ErrorBox(QString title);

  void Show(const std::exception_ptr& error);
  void Show(const QString& text);

  // Tests look at the box instead of running it modally.
  void SetPresenter(Presenter presenter) { present_ = std::move(presenter); }

  const QString& title() const { return title_; }

 private:
  QString title_;
  Presenter present_;
};

}  // namespace merovane::ui
