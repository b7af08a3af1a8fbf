// Development aid for the main window, run on the offscreen platform by the scripts:
//   window-tool screenshots DIR      saves each page of the window as DIR/<page>.png
//   window-tool startup [--no-browser] [--since NS]
//                                    prints when the window was first painted and, with the
//                                    browser, when its page had loaded, and the peak memory
//   window-tool preview PHOTO WxH [--delay S] [--pause MS] [--screenshot FILE]
//                                    makes the show of PHOTO's folder, clicks Preview MS
//                                    (default 1000) later, and prints the time from the click
//                                    to the first frame on screen, the frames skipped while
//                                    the whole show plays in a picture of W x H, and the time
//                                    to the first frame when Preview is clicked again after
//                                    closing it (nothing readied then)
// The Other page shows a stand-in page served on 127.0.0.1, never the real home page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include "local_page_server.h"
#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/ui/application.h"
#include "merovane/ui/home_page_view.h"
#include "merovane/ui/main_window.h"
#include "merovane/ui/preview_window.h"

namespace {

using merovane::ui::BrowserStart;
using merovane::ui::TForm1;

constexpr char kStandInPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Merovane</title></head>"
    "<body style='font-family:sans-serif;margin:8px'><h3>Merovane</h3>"
    "<p>A stand-in for the home page, served on this machine for the screenshot.</p>"
    "</body></html>";

// Peak resident memory in KiB of a process, from /proc (0 where it cannot be read).
long PeakKib(const QString& pid, const char* field = "VmHWM:") {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(static_cast<qsizetype>(std::strlen(field)))
          .trimmed()
          .split(' ')
          .front()
          .toLong();
  }
  return 0;
}

// The peak of this process and the sum of the peaks of all its descendants.
std::pair<long, long> PeakMemoryKib() {
  const QString self = QString::number(QCoreApplication::applicationPid());
  QMultiHash<QString, QString> children;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() > 1) children.insert(QString::fromLatin1(fields[1]), pid);
  }
  long descendants = 0;
  QStringList pending = children.values(self);
  while (!pending.isEmpty()) {
    const QString pid = pending.takeLast();
    descendants += PeakKib(pid);
    pending += children.values(pid);
  }
  return {PeakKib(self), descendants};
}

double MsSince(std::optional<long long> startNs, const QElapsedTimer& sinceMain) {
  if (!startNs) return static_cast<double>(sinceMain.nsecsElapsed()) / 1e6;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return static_cast<double>(nowNs - *startNs) / 1e6;
}

int Screenshots(merovane::ui::TApplication& application, const QString& folder) {
  const auto files = merovane::MakeSystemFileSystem();
  merovane::SystemClock clock;
  merovane::MersenneRandom random;
  merovane::ui::LocalPageServer server(kStandInPage);
  TForm1 window({*files, clock, random}, application.errors(), BrowserStart::kAfterFirstPaint,
                server.url());
  window.show();

  auto* wb = window.findChild<merovane::ui::HomePageView*>(QStringLiteral("wb"));
  QElapsedTimer waited;
  waited.start();
  while (!wb->browser() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!wb->browser()) return std::fputs("the browser did not start\n", stderr), 1;
  QSignalSpy loaded(wb->browser(), &QWebEngineView::loadFinished);
  if (!loaded.wait(20000)) return std::fputs("the stand-in page did not load\n", stderr), 1;

  QDir().mkpath(folder);
  auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  const char* names[] = {"main", "manual", "other"};
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    // Let the page lay out and the browser deliver a frame before grabbing.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < (page == 2 ? 1500 : 200))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString file =
        QDir(folder).filePath(QString::fromLatin1(names[page]) + QStringLiteral(".png"));
    if (!window.grab().save(file))
      return std::fprintf(stderr, "cannot write %s\n", qPrintable(file)), 1;
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}

int Startup(merovane::ui::TApplication& application, bool withBrowser,
            std::optional<long long> startNs, const QElapsedTimer& sinceMain) {
  const auto files = merovane::MakeSystemFileSystem();
  merovane::SystemClock clock;
  merovane::MersenneRandom random;
  merovane::ui::LocalPageServer server(kStandInPage);
  TForm1 window({*files, clock, random}, application.errors(),
                withBrowser ? BrowserStart::kAfterFirstPaint : BrowserStart::kNever, server.url());

  // The window's first paint on screen; its controls are painted in the same pass.
  struct PaintWatch : QObject {
    std::optional<double>* painted;
    std::function<double()> now;
    bool eventFilter(QObject*, QEvent* event) override {
      if (!*painted && event->type() == QEvent::Paint) {
        QTimer::singleShot(0, [this] { *painted = now(); });
      }
      return false;
    }
  };
  std::optional<double> painted;
  PaintWatch watch;
  watch.painted = &painted;
  watch.now = [&] { return MsSince(startNs, sinceMain); };
  window.installEventFilter(&watch);
  window.show();
  while (!painted) QCoreApplication::processEvents();
  const double shownMs = *painted;

  double loadedMs = 0;
  if (withBrowser) {
    auto* wb = window.findChild<merovane::ui::HomePageView*>(QStringLiteral("wb"));
    while (!wb->browser()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QSignalSpy loaded(wb->browser(), &QWebEngineView::loadFinished);
    if (!loaded.wait(20000)) return std::fputs("the stand-in page did not load\n", stderr), 1;
    loadedMs = MsSince(startNs, sinceMain);
  }
  const auto [selfKib, childrenKib] = PeakMemoryKib();
  std::printf(
      "first_paint_ms=%.1f page_loaded_ms=%.1f peak_rss_kib=%ld children_peak_rss_kib=%ld\n",
      shownMs, loadedMs, selfKib, childrenKib);
  return 0;
}

// From a click on Preview to the first paint of the picture holding a frame; the preview opened
// is the window's. Nothing when none was shown.
std::optional<double> ClickToFirstFrame(TForm1& window) {
  struct FramePainted : QObject {
    merovane::ui::PreviewPicture* picture = nullptr;
    std::optional<double> at;
    QElapsedTimer* since = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (!at && watched == picture && event->type() == QEvent::Paint && !picture->image().isNull())
        at = static_cast<double>(since->nsecsElapsed()) / 1e6;
      return false;
    }
  } painted;
  QElapsedTimer sinceClick;
  painted.since = &sinceClick;
  QCoreApplication::instance()->installEventFilter(&painted);
  auto* previewButton = window.findChild<QPushButton*>(QStringLiteral("Preview"));
  sinceClick.start();
  QTest::mouseClick(previewButton, Qt::LeftButton);
  if (merovane::ui::PreviewWindow* preview = window.preview()) {
    painted.picture = preview->picture();
    while (!painted.at && sinceClick.elapsed() < 30000) QCoreApplication::processEvents();
  }
  QCoreApplication::instance()->removeEventFilter(&painted);
  return painted.at;
}

int Preview(merovane::ui::TApplication& application, const QString& photo, const QSize& picture,
            const QString& delay, int pauseMs, const QString& screenshot) {
  const auto files = merovane::MakeSystemFileSystem();
  merovane::SystemClock clock;
  merovane::MersenneRandom random;
  TForm1 window({*files, clock, random}, application.errors(), BrowserStart::kNever,
                QUrl(QStringLiteral("http://127.0.0.1:9/")));
  bool failed = false;
  application.errors().SetPresenter([&](QMessageBox& box) {
    std::fprintf(stderr, "error: %s\n", qPrintable(box.text()));
    failed = true;
  });
  window.show();
  window.findChild<QWidget*>(QStringLiteral("tt"))->setProperty("text", delay);
  window.od().SetChooser([photo](QWidget*, const QString&) { return photo; });
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
  if (failed) return 1;

  // A person takes a moment from Make to Preview: the readied preview draws meanwhile.
  QElapsedTimer paused;
  paused.start();
  while (paused.elapsed() < pauseMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const std::optional<double> firstFrameMs = ClickToFirstFrame(window);
  if (!firstFrameMs) return std::fputs("no frame was shown\n", stderr), 1;
  merovane::ui::PreviewWindow* preview = window.preview();

  // The picture at the size asked for, held at the show's start until its frame of that size
  // is on screen; then the show played to its end.
  merovane::form::PreviewBehaviour& behaviour = *preview->behaviour();
  if (behaviour.player().playing()) behaviour.TogglePlay();
  preview->resize(preview->size() + picture - preview->picture()->size());
  QCoreApplication::processEvents();
  behaviour.SeekMs(0);
  const auto atSize = [&] {
    return behaviour.shownFrame() == std::optional<std::int64_t>(0) &&
           preview->picture()->image().width() == behaviour.frameBox().width &&
           preview->picture()->image().height() == behaviour.frameBox().height;
  };
  QElapsedTimer held;
  held.start();
  while (!atSize() && held.elapsed() < 30000) QCoreApplication::processEvents();
  if (!atSize()) return std::fputs("no frame of the new size was shown\n", stderr), 1;
  behaviour.TogglePlay();
  const std::int64_t skippedBefore = behaviour.player().framesSkipped();
  QElapsedTimer playing;
  playing.start();
  bool shotTaken = screenshot.isEmpty();
  std::int64_t skippedSoFar = skippedBefore;
  while (behaviour.player().playing() && playing.elapsed() < 600000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Where the skips fall, for a look at what caused them.
    if (behaviour.player().framesSkipped() != skippedSoFar) {
      std::fprintf(stderr, "skipped %lld before frame %lld\n",
                   static_cast<long long>(behaviour.player().framesSkipped() - skippedSoFar),
                   static_cast<long long>(behaviour.shownFrame().value_or(-1)));
      skippedSoFar = behaviour.player().framesSkipped();
    }
    if (!shotTaken && behaviour.player().PositionMs() > 3500) {
      shotTaken = true;
      preview->grab().save(screenshot);
    }
  }
  const merovane::form::FrameBox box = behaviour.frameBox();
  const std::int64_t frames = behaviour.player().times().frameCount;
  const std::int64_t skipped = behaviour.player().framesSkipped() - skippedBefore;
  const QSize shown = preview->picture()->size();

  // Opened again: nothing readied this time, the first photo decoded after the click.
  preview->close();
  const std::optional<double> reopenedMs = ClickToFirstFrame(window);
  if (!reopenedMs) return std::fputs("no frame was shown on reopening\n", stderr), 1;
  std::printf(
      "first_frame_ms=%.1f reopened_first_frame_ms=%.1f picture=%dx%d frame=%dx%d frames=%lld "
      "skipped=%lld\n",
      *firstFrameMs, *reopenedMs, shown.width(), shown.height(), box.width, box.height,
      static_cast<long long>(frames), static_cast<long long>(skipped));
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  merovane::ui::TApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  if (arguments.size() == 2 && arguments[0] == QLatin1String("screenshots"))
    return Screenshots(application, arguments[1]);
  if (!arguments.isEmpty() && arguments[0] == QLatin1String("startup")) {
    bool withBrowser = true;
    std::optional<long long> startNs;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
      if (arguments[i] == QLatin1String("--no-browser"))
        withBrowser = false;
      else if (arguments[i] == QLatin1String("--since") && i + 1 < arguments.size())
        startNs = arguments[++i].toLongLong();
    }
    return Startup(application, withBrowser, startNs, sinceMain);
  }
  if (arguments.size() >= 3 && arguments[0] == QLatin1String("preview")) {
    const QStringList size = arguments[2].split(QLatin1Char('x'));
    QString delay = QStringLiteral("3");
    int pauseMs = 1000;
    QString screenshot;
    for (qsizetype i = 3; i + 1 < arguments.size(); i += 2) {
      if (arguments[i] == QLatin1String("--delay")) delay = arguments[i + 1];
      if (arguments[i] == QLatin1String("--screenshot")) screenshot = arguments[i + 1];
      if (arguments[i] == QLatin1String("--pause")) pauseMs = arguments[i + 1].toInt();
    }
    if (size.size() == 2)
      return Preview(application, arguments[1], QSize(size[0].toInt(), size[1].toInt()), delay,
                     pauseMs, screenshot);
  }
  std::fputs(
      "usage: window-tool screenshots DIR | startup [--no-browser] [--since NS]\n"
      "       | preview PHOTO WxH [--delay S] [--pause MS] [--screenshot FILE]\n",
      stderr);
  return 2;
}
