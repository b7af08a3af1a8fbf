#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

class QFileDialog;
class QWidget;

namespace merovane::ui {

// "*.jpg" in any case: Qt's name filters are case-sensitive on Linux, and PHOTO.JPG counts.
inline constexpr const char* kPhotoNamePattern = "*.[jJ][pP][gG]";

// The dialog the window runs, Qt's own whatever the platform theme: the "Image file (jpeg)"
// filter, any typed name accepted whether or not it exists, `previousPath` filled in.
std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent, const QString& previousPath);

// The window's open-file dialog. It remembers the path last chosen; what actually asks the
// user is a replaceable function, so tests choose without a dialog.
class OpenFileDialog {
 public:
  // Gets the previously chosen path (empty the first time); returns nothing on cancel.
  using Chooser =
      std::function<std::optional<QString>(QWidget* parent, const QString& previousPath)>;

  OpenFileDialog();

  std::optional<QString> Execute(QWidget* parent);

  void SetChooser(Chooser chooser) { choose_ = std::move(chooser); }
  const QString& fileName() const { return fileName_; }

 private:
  Chooser choose_;
  QString fileName_;
};

}  // namespace merovane::ui
