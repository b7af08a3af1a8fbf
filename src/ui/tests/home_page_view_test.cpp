// The Other page's browser, started for real, showing a page this test serves on 127.0.0.1.
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include "local_page_server.h"
#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/ui/application.h"
#include "merovane/ui/home_page_view.h"
#include "merovane/ui/main_window.h"

class HomePageViewTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTheHomePageOnceTheWindowIsUp() {
    auto& application = *static_cast<merovane::ui::TApplication*>(QCoreApplication::instance());
    merovane::ui::LocalPageServer server(
        "<!doctype html><html><head><title>Home page check</title></head>"
        "<body>Merovane</body></html>");
    const auto files = merovane::MakeSystemFileSystem();
    merovane::FixedClock clock(0);
    merovane::MersenneRandom random;
    merovane::ui::TForm1 window({*files, clock, random}, application.errors(),
                                merovane::ui::BrowserStart::kAfterFirstPaint, server.url());
    auto* wb = window.findChild<merovane::ui::HomePageView*>(QStringLiteral("wb"));
    QVERIFY(wb);
    QCOMPARE(wb->url(), server.url());

    // Note whether the window had been painted when the browser came into being.
    struct Watch : QObject {
      bool painted = false;
      std::optional<bool> paintedBeforeBrowser;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
          painted = true;
        // The browser is still a bare QWidget while it is being added to its page.
        if (event->type() == QEvent::ChildAdded && !paintedBeforeBrowser &&
            static_cast<QChildEvent*>(event)->child()->isWidgetType())
          paintedBeforeBrowser = painted;
        return false;
      }
    } watch;
    window.installEventFilter(&watch);
    wb->installEventFilter(&watch);

    window.show();
    QVERIFY(!wb->browser());  // showing does not wait for the browser
    QTRY_VERIFY_WITH_TIMEOUT(wb->browser(), 10000);
    QCOMPARE(watch.paintedBeforeBrowser, std::optional<bool>(true));

    QSignalSpy loaded(wb->browser(), &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(30000));
    QCOMPARE(loaded.front().front().toBool(), true);
    QCOMPARE(wb->browser()->title(), QStringLiteral("Home page check"));
    QCOMPARE(wb->browser()->url(), server.url());
    QVERIFY(server.requestCount() >= 1);
  }
};

int main(int argc, char** argv) {
  merovane::ui::TApplication application(argc, argv);
  HomePageViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "home_page_view_test.moc"
