/*
 * Serves one fixed HTML body over loopback: the constructor starts listening and wires a handler
 * per connection, url() reports the chosen port, and each GET of the root path bumps the counter.
 */
#include "local_page_server.h"

#include <stdexcept>

#include <QTcpSocket>

namespace merovane::ui {

LocalPageServer::LocalPageServer(QByteArray html) : html_(std::move(html)) {
  // Port 0 lets the system pick a free port; failure throws, so no object exists without a
  // listening server.
  if (!server_.listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("cannot listen on 127.0.0.1: " + server_.errorString().toStdString());
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // One request per connection: answer once the request's head has arrived.
        if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n")) return;
        // Only a request beginning "GET / " gets the page and is counted; any other method or path
        // gets an empty 404.
        const bool isPage = socket->readAll().startsWith("GET / ");
        if (isPage) ++requests_;
        const QByteArray body = isPage ? html_ : QByteArray();
        socket->write((isPage ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: text/html; charset=utf-8\r\n"
                                 "Connection: close\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // One reply per connection, matching Connection: close; the socket then deletes itself on
        // disconnected.
        socket->disconnectFromHost();
      });
    }
  });
}

QUrl LocalPageServer::url() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
}

}  // namespace merovane::ui
