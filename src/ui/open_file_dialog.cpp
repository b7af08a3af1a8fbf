#include "merovane/ui/open_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "merovane/form/window_texts.h"
#include "merovane/ui/form_text.h"

namespace merovane::ui {

std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent, const QString& previousPath) {
  auto dialog = std::make_unique<QFileDialog>(parent, QObject::tr("Open"));
  // Qt's own dialog on every desktop: a platform's native one (GTK's, for one) may cut the
  // filter's name at its "(" and take only files that exist.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(ToQString(form::kPhotoFilterName),
                                                      QLatin1String(kPhotoNamePattern)));
  if (!previousPath.isEmpty()) {
    const QFileInfo previous(previousPath);
    dialog->setDirectory(previous.absolutePath());
    dialog->selectFile(previous.fileName());
  }
  return dialog;
}

OpenFileDialog::OpenFileDialog()
    : choose_([](QWidget* parent, const QString& previousPath) -> std::optional<QString> {
        const auto dialog = MakeOpenFileDialog(parent, previousPath);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
          return std::nullopt;
        return dialog->selectedFiles().front();
      }) {}

std::optional<QString> OpenFileDialog::Execute(QWidget* parent) {
  auto chosen = choose_(parent, fileName_);
  if (chosen) fileName_ = *chosen;
  return chosen;
}

}  // namespace merovane::ui
