// The window on a real X display with a window manager that draws frames and the GTK
// platform theme, where Qt would hand its file dialog to GTK (run by on_desktop).
#include <filesystem>
#include <memory>
#include <optional>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"
#include "merovane/ui/application.h"
#include "merovane/ui/main_window.h"

namespace {

using merovane::testing::MakeJpeg;
using merovane::testing::TempDir;
using merovane::testing::WriteFile;
using merovane::ui::TForm1;

// What the dialog that Make opened showed, read from inside its own loop.
struct DialogSeen {
  bool found = false;
  bool qtsOwn = false;  // a Qt widget on the screen, not a stand-in for a native dialog
  QString filter;       // the filter's name as the combo box shows it
  QFileDialog::FileMode fileMode = QFileDialog::ExistingFile;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
  bool namesFilterDetailsHidden = false;
  QString folder;
  QString typedName;  // what the name field held when it opened
};

QString Canonical(const QString& path) {
  return QDir(path).canonicalPath();
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private:
  merovane::ui::TApplication& application_ =
      *static_cast<merovane::ui::TApplication*>(QCoreApplication::instance());
  std::unique_ptr<merovane::FileSystem> files_ = merovane::MakeSystemFileSystem();
  merovane::FixedClock clock_{1234};
  merovane::MersenneRandom random_;
  QStringList boxes_;

  std::unique_ptr<TForm1> OpenWindow() {
    auto window =
        std::make_unique<TForm1>(merovane::ShowServices{*files_, clock_, random_},
                                 application_.errors(), merovane::ui::BrowserStart::kNever);
    window->show();
    return window;
  }

  // Notes what the dialog Make opens shows, then goes to `folder` (unless empty), types
  // `name` and presses Return, or closes the dialog when `name` is empty.
  void AnswerTheDialog(DialogSeen& seen, const QString& name, const QString& folder = {}) {
    QTimer::singleShot(0, this, [this, &seen, name, folder] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        if (QWidget* other = QApplication::activeModalWidget()) other->close();
        return;
      }
      seen.found = true;
      seen.qtsOwn = !dialog->testAttribute(Qt::WA_DontShowOnScreen) && dialog->isVisible() &&
                    dialog->windowHandle() && dialog->windowHandle()->isVisible();
      auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      seen.filter = filters ? filters->currentText() : QString();
      seen.fileMode = dialog->fileMode();
      seen.acceptMode = dialog->acceptMode();
      seen.namesFilterDetailsHidden = dialog->testOption(QFileDialog::HideNameFilterDetails);
      seen.folder = Canonical(dialog->directory().absolutePath());
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!seen.qtsOwn || !edit) {
        dialog->reject();
        return;
      }
      seen.typedName = edit->text();
      if (name.isEmpty()) {
        dialog->reject();
        return;
      }
      if (!folder.isEmpty()) dialog->setDirectory(folder);
      dialog->activateWindow();
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, name);
      QTest::keyClick(edit, Qt::Key_Return);
      if (dialog->isVisible()) dialog->reject();  // refused: the test sees no show
    });
  }

 private slots:
  void init() {
    boxes_.clear();
    application_.errors().SetPresenter([this](QMessageBox& box) { boxes_ << box.text(); });
  }

  void runsOnTheGtkThemeUnderAWindowManager() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Left to itself, a file dialog here is GTK's, with Qt's widget kept off the screen.
    QFileDialog plain;
    plain.show();
    QVERIFY(plain.testAttribute(Qt::WA_DontShowOnScreen));
    plain.hide();
  }

  // Make shows Qt's own dialog with the filter whole, takes a typed name of a file that does
  // not exist (the folder counts), and opens at that name the next time.
  void makeShowsQtsOwnDialog() {
    const TempDir folder;
    WriteFile(folder / "a.jpg", MakeJpeg());
    const auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* make = window->findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* status = window->findChild<QLabel*>(QStringLiteral("sbPanel0"));
    QVERIFY(make && status);

    DialogSeen first;
    // The first time the dialog opens in no particular folder; the user goes to the photos'.
    AnswerTheDialog(first, QStringLiteral("not-there.jpg"),
                    QString::fromStdString(folder.path().string()));
    make->click();
    QVERIFY(first.found);
    QVERIFY(first.qtsOwn);
    QCOMPARE(first.filter, QStringLiteral("Image file (jpeg)"));
    QCOMPARE(first.fileMode, QFileDialog::AnyFile);
    QCOMPARE(first.acceptMode, QFileDialog::AcceptOpen);
    QVERIFY(first.namesFilterDetailsHidden);
    QVERIFY(boxes_.isEmpty());
    QCOMPARE(status->text(), QStringLiteral("1 фотографий добавлено в презентацию my.psh"));
    QVERIFY(std::filesystem::exists(folder / "my.psh"));

    DialogSeen second;
    AnswerTheDialog(second, QString());
    make->click();
    QVERIFY(second.qtsOwn);
    QCOMPARE(second.folder, Canonical(QString::fromStdString(folder.path().string())));
    QCOMPARE(second.typedName, QStringLiteral("not-there.jpg"));
  }

  // The whole frame, title bar and borders included, sits in the middle of the screen's
  // available area.
  void windowIsCentredWithItsFrame() {
    const auto window = OpenWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameMargins().top() > 0, 5000);
    const QRect available = window->screen()->availableGeometry();
    const auto offCentre = [&] {
      const QRect frame = window->frameGeometry();
      const QPoint off =
          (frame.topLeft() + frame.bottomRight()) - (available.topLeft() + available.bottomRight());
      return QPoint(off.x() / 2, off.y() / 2);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(offCentre().manhattanLength() <= 1,
                              qPrintable(QStringLiteral("frame %1,%2 %3x%4, off by %5,%6")
                                             .arg(window->frameGeometry().x())
                                             .arg(window->frameGeometry().y())
                                             .arg(window->frameGeometry().width())
                                             .arg(window->frameGeometry().height())
                                             .arg(offCentre().x())
                                             .arg(offCentre().y())),
                              5000);
    // A frame was really drawn around the client area: a title bar above it.
    QVERIFY(window->geometry().top() - window->frameGeometry().top() >
            window->geometry().left() - window->frameGeometry().left());
  }
};

int main(int argc, char** argv) {
  // Whatever the dialogs or the theme would keep lands here, out of the user's files.
  const TempDir home;
  qputenv("HOME", QFile::encodeName(QString::fromStdString(home.path().string())));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(home.path().string())));
  merovane::ui::TApplication application(argc, argv);
  DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
