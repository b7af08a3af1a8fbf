#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace merovane::ui {

// The Other page's browser. Starting the web engine takes a noticeable part of a second,
// so the page is only asked for at first and loaded when StartBrowser() comes.
class HomePageView : public QWidget {
 public:
  explicit HomePageView(QWidget* parent = nullptr);

  void Open(const QUrl& url);
  void StartBrowser();

  const QUrl& url() const { return url_; }
  // Null until the browser has started.
  QWebEngineView* browser() const { return browser_; }

 private:
  QUrl url_;
  QWebEngineView* browser_ = nullptr;
};

}  // namespace merovane::ui
