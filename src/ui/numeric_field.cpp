#include "merovane/ui/numeric_field.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>

#include "merovane/form/numeric_field_rules.h"

namespace merovane::ui {
namespace {

constexpr int kButtonWidth = 16;

}  // namespace

void NumericField::StepBy(int step) {
  setText(QString::fromStdString(form::SteppedText(text().toStdString(), step)));
}

NumericField::NumericField(QWidget* parent)
    : QLineEdit(parent),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      beep_([] { QApplication::beep(); }) {
  // Composed input would slip past the key check.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setTextMargins(0, 0, kButtonWidth, 0);
  const std::pair<QToolButton*, int> buttons[] = {{up_, +1}, {down_, -1}};
  for (const auto& [button, step] : buttons) {
    button->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(form::kRepeatDelayMs);
    button->setAutoRepeatInterval(form::kRepeatIntervalMs);
    // pressed() comes on the press and again with every repeat, as an up-down control steps.
    connect(button, &QToolButton::pressed, this, [this, step = step] { StepBy(step); });
  }
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
  up_->setAccessibleName(QStringLiteral("Up"));
  down_->setAccessibleName(QStringLiteral("Down"));
}

bool NumericField::IsAcceptedText(const QString& typed) const {
  const QList<uint> separator = locale().decimalPoint().toUcs4();
  const char32_t decimalSeparator = separator.isEmpty() ? U'.' : char32_t(separator.front());
  const QList<uint> characters = typed.toUcs4();
  return std::all_of(characters.cbegin(), characters.cend(), [&](uint c) {
    return form::IsAcceptedCharacter(char32_t(c), decimalSeparator);
  });
}

void NumericField::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      StepBy(+1);
      event->accept();
      return;
    case Qt::Key_Down:
      StepBy(-1);
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      beep_();
      event->accept();
      return;
    default:
      break;
  }
  // Whatever modifier is held, what the key types is judged: Alt, AltGr and Meta type
  // characters too. The editing shortcuts type a control character or nothing, except in
  // synthesised events, which may carry the letter.
  const bool editingShortcut =
      event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
      event->matches(QKeySequence::Paste) || event->matches(QKeySequence::SelectAll) ||
      event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo);
  if (!editingShortcut && !IsAcceptedText(event->text())) {
    beep_();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void NumericField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  const int frame = 1;
  const int inner = height() - 2 * frame;
  const int upHeight = (inner + 1) / 2;
  up_->setGeometry(width() - kButtonWidth - frame, frame, kButtonWidth, upHeight);
  down_->setGeometry(width() - kButtonWidth - frame, frame + upHeight, kButtonWidth,
                     inner - upHeight);
}

}  // namespace merovane::ui
