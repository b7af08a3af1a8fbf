#include "merovane/ui/home_page_view.h"

#include <QVBoxLayout>
#include <QWebEngineView>

namespace merovane::ui {

HomePageView::HomePageView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void HomePageView::Open(const QUrl& url) {
  url_ = url;
  if (browser_) browser_->load(url_);
}

void HomePageView::StartBrowser() {
  if (browser_) return;
  browser_ = new QWebEngineView(this);
  browser_->setObjectName(QStringLiteral("browser"));
  layout()->addWidget(browser_);
  if (!url_.isEmpty()) browser_->load(url_);
}

}  // namespace merovane::ui
