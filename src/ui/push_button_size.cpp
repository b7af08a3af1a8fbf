#include "merovane/ui/push_button_size.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace merovane::ui {

QSize PushButtonSize(const QPushButton& button, QSize designed) {
  // The style's size for contents as large as the caption, asked without the caption
  // itself: given one, the style would add its minimum width for captioned buttons.
  QStyleOptionButton option;
  option.initFrom(&button);
  option.features = QStyleOptionButton::None;
  if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
  if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
  if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
  const QSize caption = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
  option.rect.setSize(caption);
  const QSize needed =
      button.style()->sizeFromContents(QStyle::CT_PushButton, &option, caption, &button);
  return designed.expandedTo(needed);
}

}  // namespace merovane::ui
