// The preview from the main window: Preview's state, the frames on screen against a test
// clock, the slider and the keys, errors, closing, and saving a video.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include "merovane/form/preview.h"
#include "merovane/form/preview_behaviour.h"
#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/render/renderer.h"
#include "merovane/show/random_source.h"
#include "merovane/show/show_file_reader.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "merovane/text/text.h"
#include "merovane/ui/application.h"
#include "merovane/ui/main_window.h"
#include "merovane/ui/preview_window.h"

namespace {

using merovane::testing::TempDir;
using merovane::ui::PreviewWindow;
using merovane::ui::TForm1;
namespace fs = std::filesystem;

class TestClock final : public merovane::form::PreviewClock {
 public:
  double NowMs() override { return now; }
  double now = 100;
};

template <typename T>
T* Find(const QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(QString::fromLatin1(name));
  if (!widget) qFatal("no %s", name);
  return widget;
}

// A photo with something in it at every place, so that a frame of it is never flat: red above
// green above blue everywhere, each in a band of its own with fine ramps that change from one
// drawn pixel to the next, so that channels swapped or rows moved show anywhere.
std::vector<unsigned char> Photo(int width, int height) {
  merovane::testing::Pixels pixels{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.samples.push_back(static_cast<std::uint8_t>(180 + (2 * x + 3 * y) % 60));
      pixels.samples.push_back(static_cast<std::uint8_t>(90 + (3 * x + 2 * y) % 60));
      pixels.samples.push_back(static_cast<std::uint8_t>(10 + (x + 4 * y) % 60));
    }
  }
  return merovane::testing::EncodeJpeg(pixels);
}

// Whether every pixel of an Rgb24 frame has red above green above blue.
bool RedAboveGreenAboveBlue(const merovane::Frame& frame) {
  const merovane::Frame::Plane& plane = frame.planes[0];
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.stride;
    for (int x = 0; x < frame.width; ++x)
      if (!(row[3 * x] > row[3 * x + 1] && row[3 * x + 1] > row[3 * x + 2])) return false;
  }
  return true;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// What libavformat reads of a video: its picture's size and its frames.
struct VideoFacts {
  int width = 0;
  int height = 0;
  std::int64_t frames = 0;
};
std::optional<VideoFacts> ReadVideo(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<VideoFacts> facts;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
      const AVCodecParameters* codec = context->streams[video]->codecpar;
      facts = VideoFacts{codec->width, codec->height, 0};
      AVPacket* packet = av_packet_alloc();
      while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video) ++facts->frames;
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
    }
  }
  avformat_close_input(&context);
  return facts;
}

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT

 private:
  merovane::ui::TApplication& application_ =
      *static_cast<merovane::ui::TApplication*>(QCoreApplication::instance());
  std::unique_ptr<merovane::FileSystem> files_ = merovane::MakeSystemFileSystem();
  merovane::FixedClock seed_{1234};
  merovane::MersenneRandom random_;
  TestClock clock_;
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<TForm1> window_;
  std::vector<QString> boxes_;

  QPushButton* PreviewButton() const { return Find<QPushButton>(*window_, "Preview"); }
  PreviewWindow* Preview() const { return window_->preview(); }
  merovane::form::PreviewBehaviour& Behaviour() const { return *Preview()->behaviour(); }
  std::optional<std::int64_t> Shown() const { return Behaviour().shownFrame(); }

  // Three photos, a second each and a transition of two: slides start at 0, 3 and 6 s, and
  // the show lasts 11 s.
  void MakeShow() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      merovane::testing::WriteFile((folder_->path() / name).string(), Photo(320, 240));
    window_->findChild<QWidget*>(QStringLiteral("tt"))->setProperty("text", QStringLiteral("1"));
    const QString photo = QString::fromStdString((folder_->path() / "a.jpg").string());
    window_->od().SetChooser([photo](QWidget*, const QString&) { return photo; });
    QTest::mouseClick(Find<QPushButton>(*window_, "Button1"), Qt::LeftButton);
    QVERIFY(boxes_.empty());
  }
  void OpenPreview() {
    QTest::mouseClick(PreviewButton(), Qt::LeftButton);
    QVERIFY(Preview());
    QVERIFY(QTest::qWaitForWindowExposed(Preview()));
  }
  // The picture's pixels where the frame lies, as the screen would show them.
  QImage FrameOnScreen() const {
    const merovane::form::FrameBox box = Behaviour().frameBox();
    return Preview()
        ->picture()
        ->grab(QRect(box.left, box.top, box.width, box.height))
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
  }
  // Whether the picture shows `expected` where the frame lies, pixel for pixel.
  bool OnScreen(const merovane::Frame& expected) const {
    const QImage shown = FrameOnScreen();
    if (shown.size() != QSize(expected.width, expected.height)) return false;
    for (int y = 0; y < expected.height; ++y) {
      if (!std::equal(shown.constScanLine(y), shown.constScanLine(y) + expected.width * 3,
                      expected.planes[0].bytes.begin() + y * expected.planes[0].stride))
        return false;
    }
    return true;
  }

 private slots:
  void init() {
    folder_ = std::make_unique<TempDir>();
    window_ = std::make_unique<TForm1>(merovane::ShowServices{*files_, seed_, random_},
                                       application_.errors(), merovane::ui::BrowserStart::kNever,
                                       QUrl(QStringLiteral("http://127.0.0.1:9/")));
    window_->SetPreviewClock(clock_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    boxes_.clear();
    application_.errors().SetPresenter([this](QMessageBox& box) { boxes_.push_back(box.text()); });
  }
  void cleanup() { window_.reset(); }

  void previewIsDisabledUntilAMakeWritesAShow() {
    QVERIFY(!PreviewButton()->isEnabled());
    window_->od().SetChooser([](QWidget*, const QString&) { return std::nullopt; });
    QTest::mouseClick(Find<QPushButton>(*window_, "Button1"), Qt::LeftButton);
    QVERIFY(!PreviewButton()->isEnabled());  // cancelled: nothing was written
    MakeShow();
    QVERIFY(PreviewButton()->isEnabled());
    QCOMPARE(PreviewButton()->text(), QStringLiteral("Preview"));
    QCOMPARE(PreviewButton()->geometry().left(),
             Find<QWidget>(*window_, "Button1")->geometry().left());
  }

  // Make readies the preview unseen, so that its first frames are drawn before the click;
  // Preview shows that window. A later Make readies another and leaves the open one be.
  void makeReadiesThePreviewThatPreviewShows() {
    MakeShow();
    PreviewWindow* ready = window_->prepared();
    QVERIFY(ready);
    QVERIFY(!ready->isVisible());
    QVERIFY(!Preview());
    OpenPreview();
    QCOMPARE(Preview(), ready);
    QVERIFY(!window_->prepared());
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));

    QTest::mouseClick(Find<QPushButton>(*window_, "Button1"), Qt::LeftButton);  // the same photos
    QVERIFY(boxes_.empty());
    QVERIFY(window_->prepared());
    QCOMPARE(Preview(), ready);
    QVERIFY(Preview()->isVisible());
    OpenPreview();
    QVERIFY(Preview() != nullptr && !window_->prepared());
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
  }

  void opensPlayingWithTheRenderersFirstFrame() {
    MakeShow();
    OpenPreview();
    QCOMPARE(Preview()->windowTitle(), QStringLiteral("Preview - my.psh"));
    QCOMPARE(Preview()->size(), QSize(640, 480));
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    QCOMPARE(Find<QPushButton>(*Preview(), "play")->text(), QStringLiteral("Pause"));

    // The frame is as large as fits in the picture, 4:3, with black around it.
    const merovane::form::FrameBox box = Behaviour().frameBox();
    QCOMPARE(box, merovane::form::FitFrame(Preview()->picture()->width(),
                                           Preview()->picture()->height()));
    QVERIFY(box.width > 500);
    // Pixel for pixel the renderer's frame at that size, of the show the Make wrote.
    const merovane::Show& show = Preview()->previewed();
    QCOMPARE(show.cells, merovane::ReadShowFile((folder_->path() / "my.psh").string()).cells);
    merovane::FrameRenderer renderer(show, {box.width, box.height, 30},
                                     merovane::PixelLayout::Rgb24);
    merovane::Frame expected;
    renderer.Render(0, expected);
    QCOMPARE(FrameOnScreen().size(), QSize(box.width, box.height));
    QVERIFY(OnScreen(expected));
    // Black around the frame.
    const QImage all = Preview()->picture()->grab().toImage();
    if (box.left > 0) QCOMPARE(all.pixel(0, all.height() / 2), qRgb(0, 0, 0));
    if (box.top > 0) QCOMPARE(all.pixel(all.width() / 2, 0), qRgb(0, 0, 0));

    // Frame 0 is black, the first slide fading in from it: slide 1 alone at 2.5 s shows the
    // colours' order, the rows' stride and where they begin.
    QTest::keyClick(Preview(), Qt::Key_Space);
    Find<QSlider>(*Preview(), "position")->setValue(2500);
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(75));
    renderer.Render(75, expected);
    QVERIFY(RedAboveGreenAboveBlue(expected));
    QVERIFY(OnScreen(expected));
  }

  void playAdvancesAndPauseHolds() {
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    clock_.now += 2000;
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(60));
    QCOMPARE(Find<QLabel>(*Preview(), "time")->text(), QStringLiteral("0:02 / 0:11"));
    QCOMPARE(Find<QLabel>(*Preview(), "slide")->text(), QStringLiteral("1 / 3  a.jpg"));
    QCOMPARE(Find<QSlider>(*Preview(), "position")->value(), 2000);

    auto* play = Find<QPushButton>(*Preview(), "play");
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(play->text(), QStringLiteral("Play"));
    QCOMPARE(play->accessibleName(), QStringLiteral("Play"));
    clock_.now += 3000;
    QTest::qWait(100);
    QCOMPARE(Shown(), std::optional<std::int64_t>(60));
    QCOMPARE(Find<QSlider>(*Preview(), "position")->value(), 2000);

    QTest::mouseClick(play, Qt::LeftButton);
    clock_.now += 1000;
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(90));
    QCOMPARE(Find<QLabel>(*Preview(), "slide")->text(), QStringLiteral("2 / 3  b.jpg"));
  }

  void theSliderAndTheKeysGoWhereTheySay() {
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    QTest::keyClick(Preview(), Qt::Key_Space);  // paused
    QCOMPARE(Find<QPushButton>(*Preview(), "play")->text(), QStringLiteral("Play"));

    auto* slider = Find<QSlider>(*Preview(), "position");
    QCOMPARE(slider->maximum(), 11000);
    slider->setValue(4500);  // as a drag would
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(135));
    QCOMPARE(Find<QLabel>(*Preview(), "time")->text(), QStringLiteral("0:04 / 0:11"));

    // The keys are the window's wherever the focus is: the slider's own keys do not apply.
    slider->setFocus();
    const struct {
      Qt::Key key;
      std::int64_t frame;
      const char* slide;
    } steps[] = {{Qt::Key_Right, 180, "3 / 3  c.jpg"},  // slide 3 starts at 6 s
                 {Qt::Key_Left, 90, "2 / 3  b.jpg"},
                 {Qt::Key_Left, 0, "1 / 3  a.jpg"},
                 {Qt::Key_End, 329, "3 / 3  c.jpg"},  // 11 s at 30 frames a second
                 {Qt::Key_Home, 0, "1 / 3  a.jpg"}};
    for (const auto& step : steps) {
      QTest::keyClick(slider, step.key);
      QTRY_COMPARE(Shown(), std::optional<std::int64_t>(step.frame));
      QCOMPARE(Find<QLabel>(*Preview(), "slide")->text(), QString::fromLatin1(step.slide));
    }
    QTest::keyClick(Find<QPushButton>(*Preview(), "play"), Qt::Key_Escape);
    QTRY_VERIFY(!Preview()->isVisible());
    QVERIFY(!Preview()->behaviour());  // everything it started has stopped
  }

  void everyControlHasAnAccessibleName() {
    MakeShow();
    OpenPreview();
    for (const char* name :
         {"picture", "play", "position", "time", "slide", "saveVideo", "videoProgress", "cancel"}) {
      QVERIFY2(!Find<QWidget>(*Preview(), name)->accessibleName().isEmpty(), name);
    }
  }

  void resizingRedrawsAtTheNewSize() {
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    QTest::keyClick(Preview(), Qt::Key_Space);
    Preview()->resize(1000, 900);
    const merovane::form::FrameBox box = Behaviour().frameBox();
    QCOMPARE(box.width, 1000);
    QTRY_COMPARE(Preview()->picture()->image().width(), 1000);
    QCOMPARE(Preview()->picture()->image().height(), 750);
  }

  void closingDuringPlayLeavesNoThreadRunning() {
    // Counted before the Make, which readies the preview and begins its drawing.
    const int before = ThreadCount();
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    clock_.now += 1000;
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(30));
    QVERIFY(ThreadCount() > before);
    Preview()->close();
    // A joined thread can stay listed for a moment while the system finishes it off.
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), before, 2000);
  }

  void aBadPhotoGivesTheErrorBoxAndTheRestPlays() {
    MakeShow();
    // The preview draws the cells the run made; the photo of slide 3 has gone since. (Not
    // slide 2's: that one is decoded ahead while the first frames are drawn.)
    fs::remove(folder_->path() / "c.jpg");
    std::string rendererText;
    try {
      merovane::FrameRenderer renderer(
          merovane::ReadShowFile((folder_->path() / "my.psh").string()), {64, 48, 30},
          merovane::PixelLayout::Rgb24);
      merovane::Frame frame;
      renderer.Render(255, frame);
    } catch (const merovane::RenderError& e) {
      rendererText = e.what();
    }
    QVERIFY(!rendererText.empty());

    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    clock_.now += 8500;  // slide 3 alone
    QTRY_COMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(boxes_[0].toStdString(), merovane::WithFullStop(rendererText));
    // Slide 2 alone, between slide 1's transition and slide 3's.
    QTest::keyClick(Preview(), Qt::Key_Space);
    Find<QSlider>(*Preview(), "position")->setValue(4000);
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(120));
    const QImage frame = FrameOnScreen();
    bool allBlack = true;
    for (int y = 0; y < frame.height() && allBlack; y += 7)
      for (int x = 0; x < frame.width() && allBlack; x += 7)
        allBlack = frame.pixel(x, y) == qRgb(0, 0, 0);
    QVERIFY(!allBlack);
    QCOMPARE(boxes_.size(), std::size_t{1});
  }

  void saveVideoWritesTheShowAtTheChosenSize() {
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    const fs::path video = folder_->path() / "trip.mp4";
    std::vector<QString> offered;
    Preview()->SetVideoRequestChooser([&](QWidget*, const QString& defaultPath) {
      offered.push_back(defaultPath);
      return merovane::ui::VideoRequest{QString::fromStdString(video.string()), {1280, 720}, {}};
    });
    QTest::mouseClick(Find<QPushButton>(*Preview(), "saveVideo"), Qt::LeftButton);
    QCOMPARE(offered,
             std::vector<QString>{QString::fromStdString((folder_->path() / "my.mp4").string())});
    QVERIFY(Preview()->saving());
    QVERIFY(Find<QProgressBar>(*Preview(), "videoProgress")->isVisible());
    // The preview stays usable meanwhile.
    clock_.now += 1000;
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(30));
    QTRY_VERIFY_WITH_TIMEOUT(!Preview()->saving(), 120000);
    QVERIFY(boxes_.empty());
    QVERIFY(!Find<QProgressBar>(*Preview(), "videoProgress")->isVisible());

    const std::optional<VideoFacts> facts = ReadVideo(video.string());
    QVERIFY(facts);
    QCOMPARE(facts->width, 1280);
    QCOMPARE(facts->height, 720);
    QCOMPARE(facts->frames, std::int64_t{330});  // 11 s at 30 frames a second
  }

  void cancelledOrFailedSavesLeaveNothing() {
    MakeShow();
    OpenPreview();
    const std::set<std::string> before = Names(folder_->path());
    const fs::path video = folder_->path() / "trip.mp4";
    Preview()->SetVideoRequestChooser([&](QWidget*, const QString&) {
      return merovane::ui::VideoRequest{QString::fromStdString(video.string()), {1920, 1080}, {}};
    });
    QTest::mouseClick(Find<QPushButton>(*Preview(), "saveVideo"), Qt::LeftButton);
    auto* cancel = Find<QPushButton>(*Preview(), "cancel");
    QVERIFY(cancel->isVisible());
    QTRY_VERIFY(Find<QProgressBar>(*Preview(), "videoProgress")->value() > 0);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Preview()->saving(), 60000);
    QVERIFY(boxes_.empty());
    QCOMPARE(Names(folder_->path()), before);

    // A folder that is not there: the error box, and nothing anywhere.
    const fs::path nowhere = folder_->path() / "gone" / "trip.mp4";
    Preview()->SetVideoRequestChooser([&](QWidget*, const QString&) {
      return merovane::ui::VideoRequest{QString::fromStdString(nowhere.string()), {1280, 720}, {}};
    });
    QTest::mouseClick(Find<QPushButton>(*Preview(), "saveVideo"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Preview()->saving(), 60000);
    QCOMPARE(boxes_.size(), std::size_t{1});
    QCOMPARE(Names(folder_->path()), before);

    // Closing the preview during a save stops it, and leaves nothing either.
    Preview()->SetVideoRequestChooser([&](QWidget*, const QString&) {
      return merovane::ui::VideoRequest{QString::fromStdString(video.string()), {1920, 1080}, {}};
    });
    QTest::mouseClick(Find<QPushButton>(*Preview(), "saveVideo"), Qt::LeftButton);
    QTRY_VERIFY(Find<QProgressBar>(*Preview(), "videoProgress")->value() > 0);
    Preview()->close();
    QVERIFY(!Preview()->saving());
    QCOMPARE(Names(folder_->path()), before);
  }

  // What a screen reader is given: each label's name says what it is, its description what
  // it shows.
  void theTimeAndTheSlideAreReadAsTheyShow() {
    MakeShow();
    OpenPreview();
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(0));
    clock_.now += 4000;
    QTRY_COMPARE(Shown(), std::optional<std::int64_t>(120));
    const struct {
      const char* object;
      QString name, shown;
    } labels[] = {{"time", QStringLiteral("Time"), QStringLiteral("0:04 / 0:11")},
                  {"slide", QStringLiteral("Slide"), QStringLiteral("2 / 3  b.jpg")}};
    for (const auto& label : labels) {
      QAccessibleInterface* accessible =
          QAccessible::queryAccessibleInterface(Find<QLabel>(*Preview(), label.object));
      QVERIFY(accessible);
      QCOMPARE(accessible->text(QAccessible::Name), label.name);
      QCOMPARE(accessible->text(QAccessible::Description), label.shown);
    }
  }

  // Preview pressed during a save brings the saving preview forward, its save going on.
  void previewPressedDuringASaveKeepsTheSave() {
    MakeShow();
    OpenPreview();
    PreviewWindow* saving = Preview();
    const fs::path video = folder_->path() / "trip.mp4";
    saving->SetVideoRequestChooser([&](QWidget*, const QString&) {
      return merovane::ui::VideoRequest{QString::fromStdString(video.string()), {1280, 720}, {}};
    });
    QTest::mouseClick(Find<QPushButton>(*saving, "saveVideo"), Qt::LeftButton);
    QTRY_VERIFY(Find<QProgressBar>(*saving, "videoProgress")->value() > 0);
    MakeShow();  // a new show readied meanwhile
    QTest::mouseClick(PreviewButton(), Qt::LeftButton);
    QCOMPARE(Preview(), saving);
    QVERIFY(saving->saving());
    QTRY_VERIFY_WITH_TIMEOUT(!saving->saving(), 120000);
    QVERIFY(boxes_.empty());
    QVERIFY(fs::exists(video));
    // Once it has ended, Preview opens the show made last.
    OpenPreview();
    QVERIFY(Preview() != saving);
  }
};

int main(int argc, char** argv) {
  merovane::ui::TApplication application(argc, argv);
  PreviewWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "preview_window_test.moc"
