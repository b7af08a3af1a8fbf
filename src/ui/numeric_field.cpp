#include "merovane/ui/numeric_field.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>

namespace merovane::ui {
namespace {

constexpr int kButtonWidth = 16;

bool IsAsciiDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Adds one to a string of decimal digits.
QString Increment(QString digits) {
  for (qsizetype i = digits.size() - 1; i >= 0; --i) {
    if (digits[i] != QLatin1Char('9')) {
      digits[i] = QChar(digits[i].unicode() + 1);
      return digits;
    }
    digits[i] = QLatin1Char('0');
  }
  return QLatin1Char('1') + digits;
}

// Takes one from a string of decimal digits that is at least 1 and has no leading zeros.
QString Decrement(QString digits) {
  for (qsizetype i = digits.size() - 1; i >= 0; --i) {
    if (digits[i] != QLatin1Char('0')) {
      digits[i] = QChar(digits[i].unicode() - 1);
      break;
    }
    digits[i] = QLatin1Char('9');
  }
  if (digits.size() > 1 && digits.front() == QLatin1Char('0')) digits.remove(0, 1);
  return digits;
}

}  // namespace

QString SteppedText(const QString& text, int step) {
  const QString fallback = step > 0 ? QStringLiteral("1") : QStringLiteral("-1");

  // Blanks around the number are allowed, as the engine skips them too.
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
  if (begin == end) return fallback;

  const bool negative = text[begin] == QLatin1Char('-');
  if (negative || text[begin] == QLatin1Char('+')) ++begin;
  QString digits = text.mid(begin, end - begin);
  if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), IsAsciiDigit))
    return fallback;

  qsizetype firstNonZero = 0;
  while (firstNonZero < digits.size() && digits[firstNonZero] == QLatin1Char('0')) ++firstNonZero;
  if (firstNonZero == digits.size()) return fallback;  // the value is 0
  digits = digits.mid(firstNonZero);

  // Away from zero the magnitude grows; towards zero it shrinks, possibly to 0.
  if (negative == (step < 0))
    return (negative ? QStringLiteral("-") : QString()) + Increment(digits);
  const QString smaller = Decrement(digits);
  if (smaller == QLatin1String("0")) return smaller;
  return (negative ? QStringLiteral("-") : QString()) + smaller;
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
    button->setAutoRepeatDelay(kRepeatDelayMs);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    // pressed() comes on the press and again with every repeat, as an up-down control steps.
    connect(button, &QToolButton::pressed, this, [this, step = step] { StepBy(step); });
  }
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
}

bool NumericField::IsAcceptedText(const QString& typed) const {
  const QString decimalSeparator = locale().decimalPoint();
  if (typed == decimalSeparator) return true;
  return std::all_of(typed.cbegin(), typed.cend(), [](QChar c) {
    return IsAsciiDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           (c.unicode() < 32 && c != QLatin1Char('\r') && c != QLatin1Char('\n')) ||
           c.unicode() == 127;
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
  // Shortcuts (paste, cut, select all, ...) and keys that type nothing pass unchecked.
  const bool shortcut =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!shortcut && !event->text().isEmpty() && !IsAcceptedText(event->text())) {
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
