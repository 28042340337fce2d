#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace ruvo::test {

// A second door to one of the world's servers: a port of its own on the server's address that
// pipes every TCP connection, byte for byte, to the server and counts the connections. The app
// is given the server's URL with this port, so it reaches the real server (TLS passes through
// untouched, under the server's own name), and the count tells whether it tried; nothing else
// knows the port, so tests running beside it do not count. Works on the thread that makes it,
// while that thread's event loop runs.
class CountingForwarder : public QObject {
 public:
  // Takes the URL of a server of the world (wss://relay1.example, https://files1.example); listens
  // on that host's address. Throws std::runtime_error when it cannot.
  explicit CountingForwarder(const QString& serverUrl, QObject* parent = nullptr);

  // The server's URL with this door's port.
  const QString& url() const noexcept { return url_; }
  // How many connections came in so far.
  int connections() const noexcept { return connections_; }

 private:
  void forward(QTcpSocket* client);

  QTcpServer server_;
  QHostAddress address_;
  quint16 serverPort_ = 0;
  QString url_;
  int connections_ = 0;
};

}  // namespace ruvo::test
