#include "platform/dns/ResolvingSocksShim.hpp"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <optional>
#include <stdexcept>

#include "platform/TaskHandle.hpp"

namespace ruvo::platform::dns {

namespace {

// Reply codes of RFC 1928.
enum Reply : std::uint8_t {
  succeeded = 0x00,
  generalFailure = 0x01,
  networkUnreachable = 0x03,
  hostUnreachable = 0x04,
  connectionRefused = 0x05,
  commandNotSupported = 0x07,
  addressTypeNotSupported = 0x08,
};

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kPasswordVersion = 1;
constexpr std::uint8_t kCommandConnect = 1;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressName = 3;
constexpr std::uint8_t kAddressIPv6 = 4;
// Bytes read from one side at a time, and the most that may wait to be written to the other
// side before reading from the first stops: a slow reader slows the sender down through TCP.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kHighWater = 256 * 1024;

bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// One client connection: the handshake, the resolution, the connection and the byte pipe.
class Session : public QObject {
 public:
  Session(QTcpSocket* client, HostResolver& resolver, const QString& password,
          std::chrono::milliseconds connectTimeout, std::chrono::milliseconds handshakeTimeout,
          QObject* parent)
      : QObject(parent),
        client_(client),
        resolver_(resolver),
        password_(password.toUtf8()),
        connectTimeout_(connectTimeout) {
    client_->setParent(this);
    client_->setReadBufferSize(kChunk);
    connect(client_, &QTcpSocket::readyRead, this, &Session::onClientData);
    connect(client_, &QTcpSocket::disconnected, this, &Session::onClientClosed);
    handshakeTimer_.setSingleShot(true);
    connect(&handshakeTimer_, &QTimer::timeout, this, &Session::finish);
    handshakeTimer_.start(handshakeTimeout);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
      lastFailure_ = hostUnreachable;
      dropUpstream();
      tryNextAddress();
    });
  }

 private:
  enum class Stage { greeting, authentication, request, connecting, piping, closing };

  void onClientData() {
    if (stage_ == Stage::piping) {
      pump(client_, upstream_);
      return;
    }
    if (stage_ > Stage::request) return;  // read once connected; the buffer limit holds it back
    buffer_ += client_->readAll();
    while (stage_ <= Stage::request && parseStep()) {
    }
  }

  // Acts on one handshake message from the buffer; returns whether one was complete.
  bool parseStep() {
    using Kind = ResolvingSocksShim::HandshakeMessage::Kind;
    const auto message = ResolvingSocksShim::readHandshake(handshakeStage(), buffer_);
    switch (message.kind) {
      case Kind::incomplete:
        return false;
      case Kind::broken:
        return fail();
      case Kind::noPasswordMethod:
        buffer_.remove(0, message.length);
        return replyAndClose(QByteArray{"\x05\xFF", 2});
      case Kind::greeting:
        buffer_.remove(0, message.length);
        client_->write(QByteArray{"\x05\x02", 2});
        stage_ = Stage::authentication;
        return true;
      case Kind::credentials: {
        const bool accepted = equalInConstantTime(message.password, password_);
        buffer_.remove(0, message.length);
        if (!accepted) return replyAndClose(QByteArray{"\x01\x01", 2});
        client_->write(QByteArray{"\x01\x00", 2});
        stage_ = Stage::request;
        return true;
      }
      case Kind::unsupportedAddress:
        return reply(addressTypeNotSupported);
      case Kind::unsupportedCommand:
        return reply(commandNotSupported);
      case Kind::unusableName:
        return reply(hostUnreachable);
      case Kind::connect:
        break;
    }
    buffer_.remove(0, message.length);  // what is left is early data for the target
    port_ = message.port;
    stage_ = Stage::connecting;
    handshakeTimer_.stop();
    if (message.address) {
      addresses_ = {*message.address};
      tryNextAddress();
    } else {
      name_ = QString::fromLatin1(message.name);
      resolve(RecordType::A);
    }
    return true;
  }

  ResolvingSocksShim::HandshakeStage handshakeStage() const {
    switch (stage_) {
      case Stage::greeting:
        return ResolvingSocksShim::HandshakeStage::greeting;
      case Stage::authentication:
        return ResolvingSocksShim::HandshakeStage::authentication;
      default:
        return ResolvingSocksShim::HandshakeStage::request;
    }
  }

  // A client that breaks the protocol gets no answer: there is no reply that fits its state.
  bool fail() {
    finish();
    return false;
  }

  bool replyAndClose(const QByteArray& bytes) {
    client_->write(bytes);
    closeBoth();
    return false;
  }

  // Sends a request's failure reply and closes.
  bool reply(std::uint8_t code) {
    client_->write(QByteArray{"\x05", 1} + static_cast<char>(code) +
                   QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    closeBoth();
    return false;
  }

  void resolve(RecordType type) {
    resolvedAAAA_ = type == RecordType::AAAA;
    QPointer<Session> self(this);
    HostResolver* resolver = &resolver_;
    const QString name = name_;
    TaskHandle::start([self, resolver, name, type](std::shared_ptr<CancelHandle>) -> QCoro::Task<> {
      std::vector<QHostAddress> found;
      std::optional<DnsError::Kind> failure;
      try {
        QCoro::Task<std::vector<QHostAddress>> task = resolver->lookup(name, type);
        found = co_await task;
      } catch (const DnsError& error) {
        failure = error.kind();
      } catch (const std::exception&) {
        failure = DnsError::Kind::transport;
      }
      if (!self) co_return;
      self->resolved(std::move(found), failure);
    });
  }

  void resolved(std::vector<QHostAddress> found, std::optional<DnsError::Kind> failure) {
    if (stage_ != Stage::connecting) return;
    // A name no query can carry has no addresses, which makes it unreachable; a resolver that
    // fails is the proxy's failure. One that cannot be reached or has no time left is not asked
    // again for the AAAA records.
    if (failure && *failure != DnsError::Kind::invalidName && lastFailure_ == hostUnreachable) {
      lastFailure_ = generalFailure;
    }
    if (failure == DnsError::Kind::timeout || failure == DnsError::Kind::noResolver ||
        failure == DnsError::Kind::transport) {
      resolvedAAAA_ = true;
    }
    addresses_ = std::move(found);
    next_ = 0;
    tryNextAddress();
  }

  void tryNextAddress() {
    if (next_ >= addresses_.size()) {
      if (!name_.isEmpty() && !resolvedAAAA_) {
        resolve(RecordType::AAAA);
        return;
      }
      reply(lastFailure_);
      return;
    }
    const QHostAddress address = addresses_[next_++];
    upstream_ = new QTcpSocket(this);
    upstream_->setReadBufferSize(kChunk);
    // The shim is the direct route: an application-wide proxy must not apply here.
    upstream_->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket* socket = upstream_;
    connect(socket, &QTcpSocket::connected, this, &Session::onUpstreamConnected);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError e) {
              if (socket != upstream_ || stage_ != Stage::connecting) return;
              connectTimer_.stop();
              lastFailure_ = e == QAbstractSocket::ConnectionRefusedError ? connectionRefused
                             : e == QAbstractSocket::NetworkError         ? networkUnreachable
                                                                          : hostUnreachable;
              // Leave the signal before the socket goes.
              QTimer::singleShot(0, this, [this, socket] {
                if (socket != upstream_) return;
                dropUpstream();
                tryNextAddress();
              });
            });
    connectTimer_.start(connectTimeout_);
    upstream_->connectToHost(address, port_);
  }

  void dropUpstream() {
    if (upstream_ == nullptr) return;
    upstream_->disconnect(this);
    upstream_->abort();
    upstream_->deleteLater();
    upstream_ = nullptr;
  }

  void onUpstreamConnected() {
    connectTimer_.stop();
    stage_ = Stage::piping;
    const QHostAddress bound = upstream_->localAddress();
    QByteArray answer{"\x05\x00\x00", 3};
    if (bound.protocol() == QAbstractSocket::IPv6Protocol) {
      answer += static_cast<char>(kAddressIPv6);
      const Q_IPV6ADDR raw = bound.toIPv6Address();
      answer += QByteArray(reinterpret_cast<const char*>(raw.c), 16);
    } else {
      answer += static_cast<char>(kAddressIPv4);
      const quint32 ip = bound.toIPv4Address();
      for (int shift = 24; shift >= 0; shift -= 8)
        answer += static_cast<char>((ip >> shift) & 0xFF);
    }
    answer += static_cast<char>(upstream_->localPort() >> 8);
    answer += static_cast<char>(upstream_->localPort() & 0xFF);
    client_->write(answer);

    connect(upstream_, &QTcpSocket::readyRead, this, [this] { pump(upstream_, client_); });
    connect(upstream_, &QTcpSocket::bytesWritten, this, [this] { pump(client_, upstream_); });
    connect(client_, &QTcpSocket::bytesWritten, this, [this] { pump(upstream_, client_); });
    connect(upstream_, &QTcpSocket::disconnected, this, [this] { sideClosed(upstream_, client_); });
    // Bytes the client sent right after its request go first.
    if (!buffer_.isEmpty()) upstream_->write(std::exchange(buffer_, {}));
    pump(client_, upstream_);
    pump(upstream_, client_);
  }

  // Moves bytes while the receiving side has room in its write buffer.
  static void pump(QTcpSocket* from, QTcpSocket* to) {
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kHighWater &&
           to->state() == QAbstractSocket::ConnectedState) {
      to->write(from->read(kChunk));
    }
  }

  void onClientClosed() {
    if (stage_ == Stage::closing) {
      onClosed();
    } else if (stage_ == Stage::piping) {
      sideClosed(client_, upstream_);
    } else {
      finish();
    }
  }

  // One side has closed: what it sent still goes to the other, which is then closed once its
  // writes are done (TCP half-close is not available through QTcpSocket).
  void sideClosed(QTcpSocket* from, QTcpSocket* to) {
    if (stage_ == Stage::closing) return;
    stage_ = Stage::closing;
    if (to->state() == QAbstractSocket::ConnectedState) to->write(from->readAll());
    closeBoth();
  }

  void closeBoth() {
    stage_ = Stage::closing;
    handshakeTimer_.stop();
    connectTimer_.stop();
    int open = 0;
    for (QTcpSocket* socket : {client_, upstream_}) {
      if (socket == nullptr || socket->state() == QAbstractSocket::UnconnectedState) continue;
      ++open;
      connect(socket, &QTcpSocket::disconnected, this, &Session::onClosed, Qt::UniqueConnection);
      socket->disconnectFromHost();
    }
    if (open == 0 || allClosed()) finish();
  }

  bool allClosed() const {
    for (QTcpSocket* socket : {client_, upstream_}) {
      if (socket != nullptr && socket->state() != QAbstractSocket::UnconnectedState) return false;
    }
    return true;
  }

  void onClosed() {
    if (allClosed()) finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    stage_ = Stage::closing;
    handshakeTimer_.stop();
    connectTimer_.stop();
    client_->abort();
    if (upstream_ != nullptr) upstream_->abort();
    deleteLater();
  }

  QTcpSocket* client_;
  QTcpSocket* upstream_ = nullptr;
  HostResolver& resolver_;
  QByteArray password_;
  std::chrono::milliseconds connectTimeout_;
  QTimer handshakeTimer_;
  QTimer connectTimer_;
  Stage stage_ = Stage::greeting;
  QByteArray buffer_;
  QString name_;  // empty for an address literal
  quint16 port_ = 0;
  std::vector<QHostAddress> addresses_;
  std::size_t next_ = 0;
  bool resolvedAAAA_ = false;
  std::uint8_t lastFailure_ = hostUnreachable;
  bool finished_ = false;
};

}  // namespace

ResolvingSocksShim::ResolvingSocksShim(HostResolver& resolver,
                                       std::chrono::milliseconds connectTimeout,
                                       std::chrono::milliseconds handshakeTimeout, QObject* parent)
    : QObject(parent),
      resolver_(resolver),
      connectTimeout_(connectTimeout),
      handshakeTimeout_(handshakeTimeout) {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  password_ = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex());
  connect(&server_, &QTcpServer::newConnection, this, &ResolvingSocksShim::acceptPending);
}

ResolvingSocksShim::~ResolvingSocksShim() { close(); }

ResolvingSocksShim::HandshakeMessage ResolvingSocksShim::readHandshake(HandshakeStage stage,
                                                                       const QByteArray& buffer) {
  using Kind = HandshakeMessage::Kind;
  const auto at = [&buffer](qsizetype i) { return static_cast<std::uint8_t>(buffer[i]); };
  HandshakeMessage message;
  const auto only = [](Kind kind) {
    HandshakeMessage other;
    other.kind = kind;
    return other;
  };
  switch (stage) {
    case HandshakeStage::greeting: {
      if (buffer.size() < 2) return message;
      if (at(0) != kVersion) return only(Kind::broken);
      message.length = 2 + at(1);
      if (buffer.size() < message.length) return {};
      const bool offered = buffer.mid(2, at(1)).contains(static_cast<char>(kMethodPassword));
      message.kind = offered ? Kind::greeting : Kind::noPasswordMethod;
      return message;
    }
    case HandshakeStage::authentication: {
      if (buffer.size() < 2) return message;
      if (at(0) != kPasswordVersion) return only(Kind::broken);
      const qsizetype userLength = at(1);
      if (buffer.size() < 3 + userLength) return message;
      const qsizetype passwordLength = at(2 + userLength);
      message.length = 3 + userLength + passwordLength;
      if (buffer.size() < message.length) return {};
      message.kind = Kind::credentials;
      message.password = buffer.mid(3 + userLength, passwordLength);
      return message;
    }
    case HandshakeStage::request:
      break;
  }
  if (buffer.size() < 4) return message;
  if (at(0) != kVersion || at(2) != 0) return only(Kind::broken);
  qsizetype length = 0;
  switch (at(3)) {
    case kAddressIPv4:
      length = 4 + 4 + 2;
      break;
    case kAddressIPv6:
      length = 4 + 16 + 2;
      break;
    case kAddressName:
      if (buffer.size() < 5) return message;
      length = 4 + 1 + at(4) + 2;
      break;
    default:
      return only(Kind::unsupportedAddress);
  }
  if (buffer.size() < length) return message;
  if (at(1) != kCommandConnect) return only(Kind::unsupportedCommand);
  message.length = length;
  message.port = static_cast<quint16>((at(length - 2) << 8) | at(length - 1));
  if (at(3) == kAddressIPv4) {
    std::uint32_t ip = 0;
    for (int i = 4; i < 8; ++i) ip = (ip << 8) | at(i);
    message.address = QHostAddress(ip);
  } else if (at(3) == kAddressIPv6) {
    message.address = QHostAddress(reinterpret_cast<const quint8*>(buffer.constData() + 4));
  } else {
    message.name = buffer.mid(5, length - 7);
    if (message.name.isEmpty() || message.name.contains('\0')) {
      return only(Kind::unusableName);
    }
  }
  message.kind = Kind::connect;
  return message;
}

quint16 ResolvingSocksShim::listen() {
  if (server_.isListening()) return server_.serverPort();
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("cannot open the DNS SOCKS5 shim's port: " +
                             server_.errorString().toStdString());
  }
  return server_.serverPort();
}

quint16 ResolvingSocksShim::port() const {
  return server_.isListening() ? server_.serverPort() : quint16{0};
}

void ResolvingSocksShim::close() {
  server_.close();
  for (QObject* child : children()) {
    if (auto* session = dynamic_cast<Session*>(child)) delete session;
  }
}

void ResolvingSocksShim::acceptPending() {
  while (QTcpSocket* client = server_.nextPendingConnection()) {
    if (!client->peerAddress().isLoopback()) {
      client->abort();
      client->deleteLater();
      continue;
    }
    new Session(client, resolver_, password_, connectTimeout_, handshakeTimeout_, this);
  }
}

}  // namespace ruvo::platform::dns
