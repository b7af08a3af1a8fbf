// The main window without its browser: start state, layout, Make, cancel, errors.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "merovane/platform/clock.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"
#include "merovane/ui/application.h"
#include "merovane/ui/home_page_view.h"
#include "merovane/ui/main_window.h"
#include "merovane/ui/numeric_field.h"
#include "merovane/ui/push_button_size.h"

namespace {

using merovane::testing::MakeJpeg;
using merovane::testing::ReadFile;
using merovane::testing::SplitCrLfLines;
using merovane::testing::TempDir;
using merovane::testing::WriteFile;
using merovane::ui::TForm1;

struct ShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

// Passes everything on to the real file system after a hook has looked at the moment. Only
// the run's own opening of the folder is watched: the threads that read headers ahead open it
// too, and must not touch the window or the test's variables.
class WatchedFileSystem : public merovane::FileSystem {
 public:
  explicit WatchedFileSystem(merovane::FileSystem& real) : real_(real) {}
  std::function<void()> onOpen = [] {};
  std::unique_ptr<merovane::PhotoFolder> OpenFolder(const std::string& path) override {
    if (std::this_thread::get_id() == owner_) onOpen();
    return real_.OpenFolder(path);
  }
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }

 private:
  merovane::FileSystem& real_;
  const std::thread::id owner_ = std::this_thread::get_id();
};

// Lists `count` photos of 640 x 480 and takes a millisecond over each header, one header at
// a time however many threads read them, so that a run lasts; the show goes into the real
// folder.
class SlowFileSystem : public merovane::FileSystem {
 public:
  SlowFileSystem(merovane::FileSystem& real, int count) : real_(real), count_(count) {}
  std::unique_ptr<merovane::PhotoFolder> OpenFolder(const std::string& path) override {
    return std::make_unique<Folder>(real_.OpenFolder(path), *this);
  }
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }
  int headersRead() {
    const std::lock_guard lock(reading_);
    return headersRead_;
  }

 private:
  class Folder : public merovane::PhotoFolder {
   public:
    Folder(std::unique_ptr<merovane::PhotoFolder> real, SlowFileSystem& files)
        : real_(std::move(real)), files_(files) {}
    std::vector<std::string> ListPhotos() override {
      std::vector<std::string> names;
      for (int i = 0; i < files_.count_; ++i)
        names.push_back("photo_" + std::to_string(i) + ".jpg");
      return names;
    }
    merovane::PictureSize ReadPictureSize(const std::string&) override {
      const std::lock_guard lock(files_.reading_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++files_.headersRead_;
      return {640, 480};
    }
    std::unique_ptr<merovane::OutputFile> CreateOutput(const std::string& name) override {
      return real_->CreateOutput(name);
    }

   private:
    std::unique_ptr<merovane::PhotoFolder> real_;
    SlowFileSystem& files_;
  };

  merovane::FileSystem& real_;
  int count_;
  std::mutex reading_;
  int headersRead_ = 0;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Whether a push button's caption fits inside the part of it its style draws contents in.
bool CaptionFits(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
  const QRect contents =
      button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  const QSize caption = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
  return contents.width() >= caption.width() && contents.height() >= caption.height();
}

template <typename T>
T* Find(const QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(QString::fromLatin1(name));
  if (!widget) qFatal("no %s", name);
  return widget;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  merovane::ui::TApplication& application_ =
      *static_cast<merovane::ui::TApplication*>(QCoreApplication::instance());
  std::unique_ptr<merovane::FileSystem> realFiles_ = merovane::MakeSystemFileSystem();
  std::unique_ptr<WatchedFileSystem> files_;
  std::unique_ptr<merovane::FixedClock> clock_;
  std::unique_ptr<merovane::MersenneRandom> random_;
  std::unique_ptr<TForm1> window_;
  std::unique_ptr<TempDir> folder_;
  std::vector<ShownBox> boxes_;
  std::vector<QString> previousPaths_;

  QString StatusText() const { return Find<QLabel>(*window_, "sbPanel0")->text(); }
  QPushButton* Make() const { return Find<QPushButton>(*window_, "Button1"); }
  QString PhotoPath(const char* name) const { return QString::fromStdString((*folder_) / name); }
  // The dialog answers with `answer` and notes what path it opened with.
  void DialogAnswers(std::optional<QString> answer) {
    window_->od().SetChooser([this, answer](QWidget*, const QString& previous) {
      previousPaths_.push_back(previous);
      return answer;
    });
  }
  void OpenWindow(merovane::FileSystem& files) {
    window_ = std::make_unique<TForm1>(merovane::ShowServices{files, *clock_, *random_},
                                       application_.errors(), merovane::ui::BrowserStart::kNever,
                                       QUrl(QStringLiteral("http://127.0.0.1:9/")));
    window_->show();
    QApplication::setActiveWindow(window_.get());
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  bool ShowFileExists() const { return std::filesystem::exists(folder_->path() / "my.psh"); }

 private slots:
  void init() {
    files_ = std::make_unique<WatchedFileSystem>(*realFiles_);
    clock_ = std::make_unique<merovane::FixedClock>(1234);
    random_ = std::make_unique<merovane::MersenneRandom>();
    OpenWindow(*files_);
    folder_ = std::make_unique<TempDir>();
    boxes_.clear();
    previousPaths_.clear();
    application_.errors().SetPresenter([this](QMessageBox& box) {
      boxes_.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons()});
    });
  }
  void cleanup() { window_.reset(); }

  void startState() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("Merovane      https://merovane.org"));
    auto* pages = Find<QTabWidget>(*window_, "PageControl1");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->currentWidget(), Find<QWidget>(*window_, "TabSheet1"));
    QCOMPARE(pages->widget(1), Find<QWidget>(*window_, "TabSheet2"));
    QCOMPARE(pages->widget(2), Find<QWidget>(*window_, "TabSheet3"));
    QCOMPARE(pages->tabText(0), QStringLiteral("Main"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Manual"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Other"));
    QCOMPARE(Find<QLabel>(*window_, "Label1")->text(), QStringLiteral("Delay (sec)"));
    QCOMPARE(Find<QLabel>(*window_, "Label2")->text(), QStringLiteral("Zoom1 (%)"));
    QCOMPARE(Find<QLabel>(*window_, "Label3")->text(), QStringLiteral("Zoom2 (%)"));
    QCOMPARE(Find<QLineEdit>(*window_, "tt")->text(), QStringLiteral("10"));
    QCOMPARE(Find<QLineEdit>(*window_, "z1")->text(), QStringLiteral("110"));
    QCOMPARE(Find<QLineEdit>(*window_, "z2")->text(), QStringLiteral("200"));
    QCOMPARE(Find<QCheckBox>(*window_, "rz")->text(), QStringLiteral("Random Zoom"));
    QVERIFY(!Find<QCheckBox>(*window_, "rz")->isChecked());
    QCOMPARE(Make()->text(), QStringLiteral("Make"));
    QVERIFY(Make()->isEnabled());
    QVERIFY(Find<QStatusBar>(*window_, "sb")->isVisible());
    QCOMPARE(StatusText(), QString());
    auto* wb = Find<merovane::ui::HomePageView>(*window_, "wb");
    QCOMPARE(wb->url(), QUrl(QStringLiteral("http://127.0.0.1:9/")));  // asked for at once
    QVERIFY(!wb->browser());
    QVERIFY(boxes_.empty());
  }

  void manualHasItsFourteenLines() {
    const QStringList expected = {
        QStringLiteral("Программа генерирует макет презентации для "),
        QStringLiteral("ProShow Gold 2.0"),
        QStringLiteral("Delay - задержка между сменой кадров"),
        QStringLiteral("Zoom1 - начальное  увеличение кадра (в "),
        QStringLiteral("процентах)"),
        QStringLiteral("Zoom2 - конечное увеличение кадра (в процентах)"),
        QStringLiteral("Random Zoom - кадры будут увеличиваться "),
        QStringLiteral("произвольно в промежутке от Zoom1 до Zoom2"),
        QStringLiteral("После нажатия кнопки \"Make\", задаем "),
        QStringLiteral("директорию с фотографиями. Программа "),
        QStringLiteral("собирает все снимки в макет презентации "),
        QStringLiteral("\"my.psh\""),
        QStringLiteral("Подробности на https://merovane.org "),
        QStringLiteral(" "),
    };
    auto* memo = Find<QPlainTextEdit>(*window_, "Memo1");
    QCOMPARE(memo->toPlainText().split(QLatin1Char('\n')), expected);
    QVERIFY(!memo->isReadOnly());
  }

  void captionsFitAndControlsDoNotOverlap() {
    const char* names[] = {"Label1", "Label2", "Label3",  "tt",     "z1",
                           "z2",     "rz",     "Button1", "Preview"};
    std::vector<QWidget*> controls;
    for (const char* name : names) controls.push_back(Find<QWidget>(*window_, name));
    for (QWidget* control : controls) {
      // Push buttons are held to their caption instead (below).
      QVERIFY2(control->width() >= control->sizeHint().width() ||
                   qobject_cast<QLineEdit*>(control) || qobject_cast<QPushButton*>(control),
               control->objectName().toLatin1());
      QVERIFY2(control->height() >= control->minimumSizeHint().height(),
               control->objectName().toLatin1());
      for (QWidget* other : controls) {
        if (other != control)
          QVERIFY2(!control->geometry().intersects(other->geometry()),
                   qPrintable(control->objectName() + QLatin1Char('/') + other->objectName()));
      }
    }
    // As designed where the font leaves room: tops, the labels' column, the fields' sizes.
    QCOMPARE(Find<QWidget>(*window_, "Label1")->pos(), QPoint(8, 16));
    QCOMPARE(Find<QWidget>(*window_, "tt")->geometry().topLeft().y(), 8);
    QCOMPARE(Find<QWidget>(*window_, "z1")->geometry().topLeft().y(), 40);
    QCOMPARE(Find<QWidget>(*window_, "z2")->size(), QSize(57, 22));
    QCOMPARE(Find<QWidget>(*window_, "Button1")->geometry().top(), 68);
    QCOMPARE(Make()->size(), QSize(75, 25));
    QVERIFY(CaptionFits(*Make()));
    QCOMPARE(Find<QWidget>(*window_, "Preview")->geometry().left(),
             Find<QWidget>(*window_, "Button1")->geometry().left());
    QVERIFY(Find<QWidget>(*window_, "Preview")->geometry().top() >= 100);
    auto* pages = Find<QTabWidget>(*window_, "PageControl1");
    for (int i = 0; i < pages->count(); ++i) {
      QVERIFY(pages->tabBar()->tabRect(i).width() >=
              pages->fontMetrics().horizontalAdvance(pages->tabText(i)));
    }
  }

  // A push button keeps its designed size unless its caption, in its font, needs more.
  void pushButtonGrowsOnlyForItsCaption_data() {
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("asDesigned");
    QTest::newRow("the window's font") << 11 << "Make" << true;
    QTest::newRow("a long caption") << 11 << "Make the slide show of this folder" << false;
    QTest::newRow("a large font") << 40 << "Make" << false;
  }
  void pushButtonGrowsOnlyForItsCaption() {
    QFETCH(int, pixels);
    QFETCH(QString, caption);
    QFETCH(bool, asDesigned);
    QPushButton button(caption);
    button.setAutoDefault(true);
    QFont font = button.font();
    font.setPixelSize(pixels);
    button.setFont(font);
    const QSize designed(75, 25);
    const QSize size = merovane::ui::PushButtonSize(button, designed);
    button.resize(size);
    QVERIFY(CaptionFits(button));
    if (asDesigned)
      QCOMPARE(size, designed);
    else
      QVERIFY2(size.width() > designed.width(), qPrintable(QString::number(size.width())));
    QVERIFY(size.height() >= designed.height());
  }

  // Enter on the focused Make clicks it, as Space does and as on Windows.
  void keysOnTheFocusedMakeClickIt_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }
  void keysOnTheFocusedMakeClickIt() {
    QFETCH(int, key);
    DialogAnswers(std::nullopt);
    Make()->setFocus();
    QTRY_VERIFY(Make()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(previousPaths_.size(), std::size_t{1});
    // Enter elsewhere on the page does not run Make.
    Find<QCheckBox>(*window_, "rz")->setFocus();
    QTRY_VERIFY(Find<QCheckBox>(*window_, "rz")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(previousPaths_.size(), std::size_t{1});
  }

  void smallWindowScrollsTheMainPage() {
    auto* page = Find<QScrollArea>(*window_, "TabSheet1");
    const QPoint makeAt = Make()->pos();
    window_->resize(160, 110);
    QTRY_VERIFY(page->horizontalScrollBar()->isVisible());
    QVERIFY(page->verticalScrollBar()->isVisible());
    page->horizontalScrollBar()->setValue(page->horizontalScrollBar()->maximum());
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    // Scrolled to the far corner, Preview, the lowest control, is wholly inside the visible
    // part of the page.
    auto* preview = Find<QWidget>(*window_, "Preview");
    QTRY_VERIFY(page->viewport()->rect().contains(
        QRect(preview->mapTo(page->viewport(), QPoint(0, 0)), preview->size())));

    window_->resize(500, 400);
    QTRY_VERIFY(!page->horizontalScrollBar()->isVisible());
    QCOMPARE(Make()->pos(), makeAt);
    auto* sb = Find<QStatusBar>(*window_, "sb");
    QTRY_COMPARE(sb->geometry().bottom(), window_->height() - 1);
    QCOMPARE(sb->width(), window_->width());
    QCOMPARE(Find<QTabWidget>(*window_, "PageControl1")->width(), window_->width());
  }

  // Tab goes round Make, the fields, the check box, Preview once it is usable, and the tab
  // bar; the page itself, or anything else on it, is never a stop.
  void tabOrderOnTheMainPage_data() {
    QTest::addColumn<bool>("previewUsable");
    QTest::newRow("at start") << false;
    QTest::newRow("after a Make") << true;
  }
  void tabOrderOnTheMainPage() {
    QFETCH(bool, previewUsable);
    auto* preview = Find<QWidget>(*window_, "Preview");
    preview->setEnabled(previewUsable);
    auto* tabBar = Find<QTabWidget>(*window_, "PageControl1")->tabBar();
    std::vector<QWidget*> expected = {Make(), Find<QWidget>(*window_, "tt"),
                                      Find<QWidget>(*window_, "z1"), Find<QWidget>(*window_, "z2"),
                                      Find<QWidget>(*window_, "rz")};
    if (previewUsable) expected.push_back(preview);
    expected.push_back(tabBar);
    expected.push_back(Make());
    Make()->setFocus();
    QTRY_VERIFY(Make()->hasFocus());
    std::vector<QWidget*> visited = {QApplication::focusWidget()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited.push_back(QApplication::focusWidget());
    }
    const auto names = [](const std::vector<QWidget*>& widgets) {
      QStringList list;
      for (QWidget* w : widgets)
        list << (w ? w->objectName() + "/" + w->metaObject()->className() : "none");
      return list.join(", ");
    };
    QVERIFY2(visited == expected, qPrintable(names(visited)));

    auto* page = Find<QWidget>(*window_, "TabSheet1");
    QList<QWidget*> onThePage = page->findChildren<QWidget*>();
    onThePage << page;
    QStringList takingFocus;
    for (QWidget* widget : onThePage) {
      if (widget->focusPolicy() & Qt::TabFocus) takingFocus << widget->objectName();
    }
    takingFocus.sort();
    QCOMPARE(takingFocus, (QStringList{"Button1", "Preview", "rz", "tt", "z1", "z2"}));
  }

  // The client area as designed: the page control above a status bar, 175 pixels in all.
  void startSizeIsTheDesignedHeight() {
    auto* pages = Find<QTabWidget>(*window_, "PageControl1");
    auto* sb = Find<QStatusBar>(*window_, "sb");
    QCOMPARE(window_->height(), 175);
    QVERIFY2(window_->width() >= 284, qPrintable(QString::number(window_->width())));
    QCOMPARE(pages->geometry().top(), 0);
    QCOMPARE(sb->geometry().top(), pages->geometry().bottom() + 1);
    QCOMPARE(sb->geometry().bottom(), 174);
  }

  // The result line is read whole in the status bar at the start size, in the font the panel
  // really uses, for any count a folder may hold.
  void resultLineFitsAtTheStartSize_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("three") << 3;
    QTest::newRow("ten thousand") << 10000;
    QTest::newRow("99,999") << 99999;
  }
  void resultLineFitsAtTheStartSize() {
    QFETCH(int, count);
    auto* panel = Find<QLabel>(*window_, "sbPanel0");
    const QString line = QString::fromStdString(merovane::ResultLine(count));
    const int needed = QFontMetrics(panel->font()).horizontalAdvance(line);
    QVERIFY2(needed <= panel->contentsRect().width(),
             qPrintable(QStringLiteral("%1 needs %2 pixels, the panel has %3")
                            .arg(line)
                            .arg(needed)
                            .arg(panel->contentsRect().width())));
    QVERIFY(panel->isVisible());
    QVERIFY(panel->geometry().right() < Find<QStatusBar>(*window_, "sb")->width());
  }
  void resultLineOfARunFits() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      WriteFile(PhotoPath(name).toStdString(), MakeJpeg());
    DialogAnswers(PhotoPath("a.jpg"));
    QTest::mouseClick(Make(), Qt::LeftButton);
    auto* panel = Find<QLabel>(*window_, "sbPanel0");
    QCOMPARE(panel->text(), QStringLiteral("3 фотографий добавлено в презентацию my.psh"));
    QVERIFY(QFontMetrics(panel->font()).horizontalAdvance(panel->text()) <=
            panel->contentsRect().width());
  }

  // A screen reader names each field by its label, and the up and down buttons too.
  void fieldsHaveAccessibleNames_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("Delay") << "Label1"
                           << "tt"
                           << "Delay (sec)";
    QTest::newRow("Zoom1") << "Label2"
                           << "z1"
                           << "Zoom1 (%)";
    QTest::newRow("Zoom2") << "Label3"
                           << "z2"
                           << "Zoom2 (%)";
  }
  void fieldsHaveAccessibleNames() {
    QFETCH(QString, label);
    QFETCH(QString, field);
    QFETCH(QString, name);
    auto* edit = Find<merovane::ui::NumericField>(*window_, field.toLatin1());
    QCOMPARE(Find<QLabel>(*window_, label.toLatin1())->buddy(), edit);
    const auto accessibleName = [](QObject* object) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
      return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    QCOMPARE(accessibleName(edit), name);
    QCOMPARE(accessibleName(edit->upButton()), QStringLiteral("Up"));
    QCOMPARE(accessibleName(edit->downButton()), QStringLiteral("Down"));
  }

  void makeWritesTheShowAndReportsIt() {
    WriteFile(PhotoPath("a.jpg").toStdString(), MakeJpeg({.width = 640, .height = 480}));
    WriteFile(PhotoPath("B.JPG").toStdString(), MakeJpeg({.width = 480, .height = 640}));
    WriteFile(PhotoPath("notes.txt").toStdString(), std::string("not a photo"));
    Find<QLineEdit>(*window_, "tt")->setText(QStringLiteral("7"));
    Find<QLineEdit>(*window_, "z1")->setText(QStringLiteral("150"));
    Find<QLineEdit>(*window_, "z2")->setText(QStringLiteral("250"));
    DialogAnswers(PhotoPath("a.jpg"));
    std::optional<bool> enabledDuringRun;
    files_->onOpen = [&] { enabledDuringRun = Make()->isEnabled(); };

    QTest::mouseClick(Make(), Qt::LeftButton);

    QVERIFY(boxes_.empty());
    QCOMPARE(enabledDuringRun, std::optional<bool>(false));
    QVERIFY(Make()->isEnabled());
    QCOMPARE(StatusText(), QStringLiteral("2 фотографий добавлено в презентацию my.psh"));
    const auto lines = SplitCrLfLines(ReadFile((*folder_) / "my.psh"));
    const auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    QVERIFY(has("cells=2"));
    QVERIFY(has("cell[0].image=B.JPG") || has("cell[0].image=a.jpg"));
    QVERIFY(has("cell[1].image=B.JPG") || has("cell[1].image=a.jpg"));
    QVERIFY(has("cell[0].time=7000"));
    QVERIFY(has("cell[1].time=7000"));
    // The zooms come from the fields: every movement starts or ends at 150 % or 250 %.
    for (const std::string& line : lines) {
      const auto equals = line.find('=');
      const std::string key = line.substr(0, equals);
      if (key.ends_with(".zoom") || key.ends_with(".zoomEnd")) {
        const std::string value = line.substr(equals + 1);
        QVERIFY2(value == "15000" || value == "25000", line.c_str());
      }
    }
    QCOMPARE(previousPaths_, std::vector<QString>{QString()});

    // The next run offers the path chosen last.
    QTest::mouseClick(Make(), Qt::LeftButton);
    QCOMPARE(previousPaths_, (std::vector<QString>{QString(), PhotoPath("a.jpg")}));
  }

  // During a run the window repaints and counts the photos in the status bar, no oftener than
  // every 100 ms; Make stays disabled and the settings are those read at the start.
  void runShowsHowFarItHasGot() {
    SlowFileSystem slow(*realFiles_, 300);
    OpenWindow(slow);
    auto* tt = Find<QLineEdit>(*window_, "tt");
    tt->setText(QStringLiteral("7"));
    DialogAnswers(PhotoPath("photo_0.jpg"));
    QStringList seen;
    bool makeEnabled = false;
    QTimer sampler;
    sampler.setInterval(5);
    connect(&sampler, &QTimer::timeout, [&] {
      if (seen.isEmpty() || seen.back() != StatusText()) seen << StatusText();
      makeEnabled = makeEnabled || Make()->isEnabled();
      tt->setText(QStringLiteral("99"));
    });
    PaintCounter painted(Find<QLabel>(*window_, "sbPanel0"));
    QElapsedTimer run;

    sampler.start();
    run.start();
    QTest::mouseClick(Make(), Qt::LeftButton);
    const qint64 elapsed = run.elapsed();
    sampler.stop();

    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(", ")));
    QVERIFY2(seen.size() <= elapsed / 100 + 2, qPrintable(seen.join(", ")));
    int last = -1;
    for (const QString& text : seen) {
      const QStringList parts = text.split(QStringLiteral(" / "));
      QVERIFY2(parts.size() == 2 && parts[1] == QLatin1String("300"), qPrintable(text));
      bool number = false;
      const int done = parts[0].toInt(&number);
      QVERIFY2(number && done >= last && done <= 300, qPrintable(text));
      last = done;
    }
    QVERIFY(!makeEnabled);
    QVERIFY(painted.paints > 0);

    QVERIFY(boxes_.empty());
    QVERIFY(Make()->isEnabled());
    QCOMPARE(StatusText(), QStringLiteral("300 фотографий добавлено в презентацию my.psh"));
    const auto lines = SplitCrLfLines(ReadFile((*folder_) / "my.psh"));
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.ends_with("].time=7000"); }),
             std::ptrdiff_t{300});
  }

  // Closing the window during a run stops the run, keeps the old show and leaves nothing
  // else behind, then closes the window.
  void closingDuringARunStopsIt() {
    WriteFile((*folder_) / "my.psh", std::string("the old show\r\n"));
    SlowFileSystem slow(*realFiles_, 2000);
    OpenWindow(slow);
    DialogAnswers(PhotoPath("photo_0.jpg"));
    QTimer::singleShot(100, window_.get(), [this] { window_->close(); });

    QTest::mouseClick(Make(), Qt::LeftButton);

    QVERIFY(!window_->isVisible());
    QVERIFY2(slow.headersRead() > 0 && slow.headersRead() < 2000,
             qPrintable(QString::number(slow.headersRead())));
    QCOMPARE(ReadFile((*folder_) / "my.psh"), std::string("the old show\r\n"));
    QStringList left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_->path()))
      left << QString::fromStdString(entry.path().filename().string());
    QCOMPARE(left, QStringList{QStringLiteral("my.psh")});
    QVERIFY(boxes_.empty());
  }

  void cancelDoesNothing() {
    WriteFile(PhotoPath("a.jpg").toStdString(), MakeJpeg());
    DialogAnswers(PhotoPath("a.jpg"));
    QTest::mouseClick(Make(), Qt::LeftButton);
    QCOMPARE(StatusText(), QStringLiteral("1 фотографий добавлено в презентацию my.psh"));
    std::filesystem::remove(folder_->path() / "my.psh");
    bool opened = false;
    files_->onOpen = [&] { opened = true; };

    DialogAnswers(std::nullopt);
    QTest::mouseClick(Make(), Qt::LeftButton);

    QCOMPARE(previousPaths_.size(), std::size_t{2});
    QVERIFY(!opened);
    QVERIFY(!ShowFileExists());
    QCOMPARE(StatusText(), QStringLiteral("1 фотографий добавлено в презентацию my.psh"));
    QVERIFY(Make()->isEnabled());
    QVERIFY(boxes_.empty());
  }

  void errorsShowTheBoxAndMakeStaysUsable_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter at the end") << "File access denied"
                                       << "File access denied.";
    QTest::newRow("digit at the end") << "I/O error 112"
                                      << "I/O error 112.";
    QTest::newRow("own full stop") << "Cannot open file a.jpg."
                                   << "Cannot open file a.jpg.";
    QTest::newRow("closing parenthesis") << "Unknown picture file extension (.jpe)"
                                         << "Unknown picture file extension (.jpe)";
    QTest::newRow("blank at the end") << "Odd "
                                      << "Odd ";
    QTest::newRow("Cyrillic") << "Ошибка"
                              << "Ошибка.";
  }
  void errorsShowTheBoxAndMakeStaysUsable() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    WriteFile(PhotoPath("a.jpg").toStdString(), MakeJpeg());
    DialogAnswers(PhotoPath("a.jpg"));
    bool failing = true;
    files_->onOpen = [&] {
      if (failing) throw std::runtime_error(message.toStdString());
    };

    QTest::mouseClick(Make(), Qt::LeftButton);

    QCOMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(boxes_[0].title, QStringLiteral("ui_window_tests"));
    QCOMPARE(boxes_[0].text, shown);
    QCOMPARE(boxes_[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(Make()->isEnabled());
    QCOMPARE(StatusText(), QString());
    QVERIFY(window_->isVisible());

    failing = false;
    QTest::mouseClick(Make(), Qt::LeftButton);
    QCOMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(StatusText(), QStringLiteral("1 фотографий добавлено в презентацию my.psh"));
  }

  void unreadablePhotoShowsTheEnginesMessage() {
    WriteFile(PhotoPath("broken.jpg").toStdString(), std::string("this is not a JPEG file"));
    DialogAnswers(PhotoPath("broken.jpg"));
    QTest::mouseClick(Make(), Qt::LeftButton);
    QCOMPARE(boxes_.size(), std::size_t{1});
    QVERIFY2(boxes_[0].text.startsWith(QStringLiteral("JPEG error #")), qPrintable(boxes_[0].text));
    QVERIFY(boxes_[0].text.endsWith(QLatin1Char('.')));
    QVERIFY(Make()->isEnabled());
    QCOMPARE(StatusText(), QString());
  }

  // Errors from any other event handler reach the same box through the application.
  void errorsFromAnyEventReachTheApplicationsBox_data() {
    QTest::addColumn<bool>("posted");
    QTest::newRow("sent") << false;
    QTest::newRow("posted") << true;
  }
  void errorsFromAnyEventReachTheApplicationsBox() {
    QFETCH(bool, posted);
    struct Failing : QObject {
      bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw merovane::IoError(5);
        return QObject::event(event);
      }
    } failing;
    if (posted) {
      QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
      QTRY_COMPARE(boxes_.size(), std::size_t{1});
    } else {
      QEvent event(QEvent::User);
      QCoreApplication::sendEvent(&failing, &event);
      QCOMPARE(boxes_.size(), std::size_t{1});
    }
    QCOMPARE(boxes_[0].text, QStringLiteral("File access denied."));
    QCOMPARE(boxes_[0].title, application_.errors().title());
  }

  void openDialogFiltersJpegsInAnyCase() {
    for (const char* name : {"a.jpg", "B.JPG", "c.Jpg", "d.png", "e.jpeg"})
      WriteFile(PhotoPath(name).toStdString(), std::string("x"));
    const auto dialog = merovane::ui::MakeOpenFileDialog(window_.get(), PhotoPath("a.jpg"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    QCOMPARE(QDir(dialog->directory()).canonicalPath(),
             QDir(QString::fromStdString(folder_->path().string())).canonicalPath());
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
             QStringLiteral("a.jpg"));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(list);
    QStringList shown;
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()), 3, 5000);
    for (int row = 0; row < 3; ++row)
      shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
    shown.sort(Qt::CaseInsensitive);
    QCOMPARE(shown, (QStringList{"a.jpg", "B.JPG", "c.Jpg"}));
  }

  // The dialog, run as Make runs it, keeps no history, folder or view in the user's files.
  void fileDialogLeavesNothingBehind() {
    WriteFile(PhotoPath("a.jpg").toStdString(), MakeJpeg());
    const auto leftAtHome = [] {
      QStringList left;
      QDirIterator it(qEnvironmentVariable("HOME"),
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) left << it.next();
      return left.join(QLatin1Char(' '));
    };
    QCOMPARE(leftAtHome(), QString());
    for (int run = 0; run < 2; ++run) {
      QTimer::singleShot(0, this, [this] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
          if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
          QFAIL("no file dialog");
        }
        dialog->setViewMode(QFileDialog::Detail);
        dialog->selectFile(PhotoPath("a.jpg"));
        QMetaObject::invokeMethod(dialog, "accept");
      });
      QTest::mouseClick(Make(), Qt::LeftButton);
      QCOMPARE(StatusText(), QStringLiteral("1 фотографий добавлено в презентацию my.psh"));
    }
    QVERIFY(boxes_.empty());
    QCOMPARE(leftAtHome(), QString());
  }

  void openDialogTakesATypedNameThatDoesNotExist() {
    WriteFile(PhotoPath("a.jpg").toStdString(), std::string("x"));
    const auto dialog = merovane::ui::MakeOpenFileDialog(window_.get(), PhotoPath("a.jpg"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    // The folder is read in the background; type once it is listed and a.jpg selected.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()), 1, 5000);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QTRY_COMPARE(name->text(), QStringLiteral("a.jpg"));
    QApplication::setActiveWindow(dialog.get());
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("not-there.jpg"));
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles(), QStringList{PhotoPath("not-there.jpg")});
  }
};

int main(int argc, char** argv) {
  // The user's own files stay out of reach: whatever the window would keep lands here, where
  // a test can see it. Font caches are not the program's and go elsewhere.
  const TempDir home;
  const TempDir cache;
  qputenv("HOME", QFile::encodeName(QString::fromStdString(home.path().string())));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(home.path().string())));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(QString::fromStdString(cache.path().string())));
  merovane::ui::TApplication application(argc, argv);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
