#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

namespace merovane::ui {

// Serves one HTML page on 127.0.0.1 at a free port, for the browser's tests and the
// screenshots: nothing ever goes further than this machine.
class LocalPageServer {
 public:
  explicit LocalPageServer(QByteArray html);

  QUrl url() const;
  int requestCount() const { return requests_; }

 private:
  QTcpServer server_;
  QByteArray html_;
  int requests_ = 0;
};

}  // namespace merovane::ui
