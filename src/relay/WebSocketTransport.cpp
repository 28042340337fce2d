#include "relay/WebSocketTransport.hpp"

#include <QTimer>
#include <QWebSocket>

namespace ruvo {

namespace {

// How long a graceful close may wait for the relay's answer before the socket is dropped.
constexpr int kCloseGraceMs = 5000;

// Takes the code a socket closed with; returns whether it says the protocol was broken. Qt closes
// with these codes itself when the relay sends something it must refuse (1009 for a message over
// the limit); a relay that uses them says the same of this side.
bool isViolation(QWebSocketProtocol::CloseCode code) {
  switch (code) {
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeDatatypeNotSupported:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
    case QWebSocketProtocol::CloseCodeTooMuchData:
      return true;
    default:
      return false;
  }
}

}  // namespace

RelaySocketFactory webSocketFactory() {
  return [](const URLSession& session, const QUrl& endpoint) -> std::unique_ptr<RelaySocket> {
    auto socket = session.makeWebSocket();
    if (!socket) return nullptr;
    return std::make_unique<WebSocketTransport>(std::move(socket), session.request(endpoint));
  };
}

WebSocketTransport::WebSocketTransport(std::unique_ptr<QWebSocket> socket, QNetworkRequest request)
    : socket_(socket.release()), request_(std::move(request)) {
  socket_->setMaxAllowedIncomingMessageSize(kMaximumMessageSize);
  socket_->setMaxAllowedIncomingFrameSize(kMaximumMessageSize);
}

WebSocketTransport::~WebSocketTransport() {
  if (sink_) *sink_ = nullptr;
  if (!socket_) return;
  QWebSocket* socket = socket_.data();
  socket->disconnect();
  if (closing_ && socket->state() != QAbstractSocket::UnconnectedState) {
    // Let the close frame reach the relay, but never wait for ever.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    return;
  }
  socket->abort();
  socket->deleteLater();
}

void WebSocketTransport::open(Sink sink) {
  sink_ = std::make_shared<Sink>(std::move(sink));
  // Every signal is delivered through a weak copy of the sink, which the destructor empties.
  std::weak_ptr<Sink> weak = sink_;
  auto deliver = [weak](Event event) {
    if (auto live = weak.lock(); live && *live) (*live)(std::move(event));
  };
  QWebSocket* socket = socket_.data();
  QObject::connect(
      socket, &QWebSocket::connected, socket,
      [deliver] {
        deliver({Event::Type::opened, {}});
      },
      Qt::QueuedConnection);
  QObject::connect(
      socket, &QWebSocket::textMessageReceived, socket,
      [deliver](const QString& text) {
        deliver({Event::Type::text, text.toStdString()});
      },
      Qt::QueuedConnection);
  QObject::connect(
      socket, &QWebSocket::binaryMessageReceived, socket,
      [deliver](const QByteArray&) {
        deliver({Event::Type::binary, {}});
      },
      Qt::QueuedConnection);
  QObject::connect(
      socket, &QWebSocket::pong, socket,
      [deliver](quint64, const QByteArray&) {
        deliver({Event::Type::pong, {}});
      },
      Qt::QueuedConnection);
  QObject::connect(
      socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
      [deliver, socket](QAbstractSocket::SocketError) {
        deliver({Event::Type::failed, socket->errorString().toStdString()});
      },
      Qt::QueuedConnection);
  QObject::connect(
      socket, &QWebSocket::disconnected, socket,
      [deliver, socket] {
        QString text = socket->closeReason();
        if (text.isEmpty()) text = socket->errorString();
        if (text.isEmpty() || text == QStringLiteral("Unknown error")) {
          text = QStringLiteral("The relay closed the connection (code %1).")
                     .arg(static_cast<int>(socket->closeCode()));
        }
        deliver({Event::Type::failed, text.toStdString(), isViolation(socket->closeCode())});
      },
      Qt::QueuedConnection);
  socket->open(request_);
}

void WebSocketTransport::sendText(const std::string& text) {
  if (socket_) socket_->sendTextMessage(QString::fromStdString(text));
}

void WebSocketTransport::ping() {
  if (socket_) socket_->ping();
}

void WebSocketTransport::close(std::uint16_t code) {
  if (!socket_) return;
  closing_ = true;
  socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

}  // namespace ruvo
