#include "files/LocalHttpsServer.hpp"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <stdexcept>

namespace ruvo::testing {

struct LocalHttpsServer::Connection {
  QSslSocket* socket = nullptr;
  QByteArray buffer;
  bool endless = false;
};

namespace {

// A self-signed certificate for 127.0.0.1, made with the openssl tool; returns (cert, key).
std::pair<QSslCertificate, QSslKey> makeCertificate() {
  QTemporaryDir dir;
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
  const QString cert = dir.filePath("cert.pem");
  const QString key = dir.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", cert});
  if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) {
    throw std::runtime_error("openssl could not make a certificate");
  }
  QFile certFile(cert);
  QFile keyFile(key);
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("certificate files missing");
  }
  return {QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Ec)};
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(Handler handler) : handler_(std::move(handler)) {
  const auto [certificate, key] = makeCertificate();
  QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
  trusted.addCaCertificate(certificate);
  QSslConfiguration::setDefaultConfiguration(trusted);

  QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
  serving.setLocalCertificate(certificate);
  serving.setPrivateKey(key);
  server_.setSslConfiguration(serving);
  QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
}

LocalHttpsServer::~LocalHttpsServer() {
  for (auto& connection : connections_) {
    QObject::disconnect(connection->socket, nullptr, nullptr, nullptr);
  }
}

int LocalHttpsServer::openConnections() const {
  int open = 0;
  for (const auto& connection : connections_) {
    if (connection->socket->state() != QAbstractSocket::UnconnectedState) ++open;
  }
  return open;
}

QString LocalHttpsServer::url() const {
  return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
}

void LocalHttpsServer::accept() {
  while (server_.hasPendingConnections()) {
    auto connection = std::make_unique<Connection>();
    connection->socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    QObject::connect(raw->socket, &QIODevice::readyRead, [this, raw] {
      raw->buffer += raw->socket->readAll();
      serve(*raw);
    });
    QObject::connect(raw->socket, &QSslSocket::encryptedBytesWritten, [this, raw](qint64) {
      if (!raw->endless || raw->socket->state() != QAbstractSocket::ConnectedState) return;
      while (raw->socket->encryptedBytesToWrite() + raw->socket->bytesToWrite() < 262'144) {
        raw->socket->write("10000\r\n" + QByteArray(65'536, 'x') + "\r\n");
        endlessBytesSent_ += 65'536;
      }
    });
  }
}

void LocalHttpsServer::serve(Connection& connection) {
  const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
  if (headEnd < 0 || connection.endless) return;
  Request request;
  const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) {
      request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
  }
  const qsizetype length = request.headers.count("content-length")
                               ? request.headers["content-length"].toLongLong()
                               : 0;
  if (connection.buffer.size() < headEnd + 4 + length) return;
  request.body = connection.buffer.mid(headEnd + 4, length);
  connection.buffer.remove(0, headEnd + 4 + length);
  requests_.push_back(request);

  const Reply reply = handler_(request);
  if (reply.hold) return;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                    reasonPhrase(reply.status) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.announcedLength) {
    head += "Content-Length: " + QByteArray::number(*reply.announcedLength) + "\r\n\r\n";
    connection.socket->write(head);
    connection.socket->write(reply.body);
    return;
  }
  const bool chunked = !reply.announceLength || reply.endless;
  head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                  : "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  head += "\r\n";
  connection.socket->write(head);
  if (request.method == "HEAD") {
    connection.socket->disconnectFromHost();
    return;
  }
  if (reply.endless) {
    connection.endless = true;
    connection.socket->write("10000\r\n" + QByteArray(65'536, 'x') + "\r\n");
    endlessBytesSent_ += 65'536;
    return;
  }
  if (chunked) {
    if (!reply.body.isEmpty()) {
      connection.socket->write(QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body +
                               "\r\n");
    }
    connection.socket->write("0\r\n\r\n");
  } else {
    connection.socket->write(reply.body);
  }
  connection.socket->disconnectFromHost();
}

}  // namespace ruvo::testing
