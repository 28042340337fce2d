#include "ui/window/CountingForwarder.hpp"

#include <QHostInfo>
#include <QTcpSocket>
#include <QUrl>
#include <stdexcept>

namespace ruvo::test {

CountingForwarder::CountingForwarder(const QString& serverUrl, QObject* parent) : QObject(parent) {
  QUrl url(serverUrl);
  serverPort_ = static_cast<quint16>(url.port(443));
  const QHostInfo host = QHostInfo::fromName(url.host());
  if (host.addresses().isEmpty()) {
    throw std::runtime_error("the world names no address for " + url.host().toStdString());
  }
  address_ = host.addresses().first();
  if (!server_.listen(address_, 0)) {
    throw std::runtime_error("cannot listen beside " + serverUrl.toStdString() + ": " +
                             server_.errorString().toStdString());
  }
  url.setPort(server_.serverPort());
  url_ = url.toString();
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
      ++connections_;
      forward(client);
    }
  });
}

void CountingForwarder::forward(QTcpSocket* client) {
  auto* upstream = new QTcpSocket(client);
  // Each side's bytes go to the other as they come; the client's wait until the server answers
  // the connection (they stay in the client socket meanwhile).
  const auto pipe = [](QTcpSocket* from, QTcpSocket* to) {
    connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
  };
  connect(upstream, &QTcpSocket::connected, client, [client, upstream, pipe] {
    pipe(client, upstream);
    pipe(upstream, client);
    if (client->bytesAvailable() > 0) upstream->write(client->readAll());
  });
  // Either side closing closes the other once what it sent has gone on.
  connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
  connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
  connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
    upstream->disconnectFromHost();
    client->deleteLater();
  });
  client->setParent(this);
  upstream->connectToHost(address_, serverPort_);
}

}  // namespace ruvo::test
