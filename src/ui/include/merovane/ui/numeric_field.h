#pragma once

#include <functional>

#include <QLineEdit>
#include <QString>

class QToolButton;

namespace merovane::ui {

// A text field with up and down buttons that keeps whatever the user typed or pasted. Only
// the digits, "+", "-", the locale's decimal separator and control keys other than Enter
// get through; other keys beep and change nothing. Nothing is rewritten on leaving it.
class NumericField : public QLineEdit {
 public:
  explicit NumericField(QWidget* parent = nullptr);

  void StepBy(int step);

  // Tests replace the beep to observe it.
  void SetBeep(std::function<void()> beep) { beep_ = std::move(beep); }

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool IsAcceptedText(const QString& typed) const;

  QToolButton* up_;
  QToolButton* down_;
  std::function<void()> beep_;
};

}  // namespace merovane::ui
