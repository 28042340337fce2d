#pragma once

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "world/World.hpp"

namespace ruvo::test {

// Takes nothing; returns TLS with the world's server certificate, which names every world host.
inline QSslConfiguration worldTls() {
  const World& world = World::instance();
  QFile certificate(world.dir() + "/server.pem");
  QFile key(world.dir() + "/server.key");
  if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("the world's server certificate is not readable");
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(certificate.readAll(), QSsl::Pem));
  tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));  // the world's key is P-256
  return tls;
}

// An HTTPS server of a test on the spare host relay5.example (127.0.0.6), on port 443 or, when
// asked for port 0, on a free port of its own (`port`), so that several tests can serve at once:
// one request per connection, answered by the handler (method, path, body) with a status and a
// body.
class ScriptedHttps {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
  };
  using Handler = std::function<Reply(const QByteArray&, const QByteArray&, const QByteArray&)>;

  explicit ScriptedHttps(Handler handler, quint16 port = 443) : handler_(std::move(handler)) {
    server_.setSslConfiguration(worldTls());
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
    if (!server_.listen(QHostAddress("127.0.0.6"), port)) {
      throw std::runtime_error("cannot listen on relay5.example");
    }
  }

  quint16 port() const { return server_.serverPort(); }

  std::vector<std::pair<QByteArray, QByteArray>> requests;  // method and path, oldest first

 private:
  void accept() {
    while (server_.hasPendingConnections()) {
      QTcpSocket* socket = server_.nextPendingConnection();
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const auto end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer->left(end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
          if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer->size() < end + 4 + length) return;
        const QList<QByteArray> start = head.left(head.indexOf('\r')).split(' ');
        if (start.size() < 2) return;
        requests.emplace_back(start[0], start[1]);
        const Reply reply = handler_(start[0], start[1], buffer->mid(end + 4, length));
        buffer->clear();
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      reply.body);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  Handler handler_;
  QSslServer server_;
};

}  // namespace ruvo::test
