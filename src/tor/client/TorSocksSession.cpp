#include "tor/client/TorSocksSession.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>

namespace ruvo {
namespace {

constexpr std::size_t kChunk = 8192;

std::string reply(std::uint8_t code) {
  return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

std::uint8_t at(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Bytes from the wire read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossyUtf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string socksCodeText(std::uint8_t code) {
  static const char* const texts[] = {
      "succeeded",           "general failure",       "not allowed",
      "network unreachable", "host unreachable",      "connection refused",
      "TTL expired",         "command not supported", "address type not supported"};
  const std::string name = code < 9 ? texts[code] : "tor's extended error";
  return "SOCKS error " + std::to_string(code) + " (" + name + ")";
}

}  // namespace

TorSocksSession::TorSocksSession(int fd, TorState& state, std::chrono::milliseconds readyWaitLimit,
                                 QObject* parent)
    : QObject(parent), state_(state), readyWaitLimit_(readyWaitLimit) {
  local_.fd = fd;
  watch(local_);
  readyTimer_.setInterval(kReadyPollInterval);
  connect(&readyTimer_, &QTimer::timeout, this, &TorSocksSession::checkReady);
  updateNotifiers();
}

TorSocksSession::~TorSocksSession() {
  if (local_.fd >= 0) ::close(local_.fd);
  if (tor_.fd >= 0) ::close(tor_.fd);
}

void TorSocksSession::watch(Side& side) {
  side.readNotifier = new QSocketNotifier(side.fd, QSocketNotifier::Read, this);
  side.writeNotifier = new QSocketNotifier(side.fd, QSocketNotifier::Write, this);
  side.writeNotifier->setEnabled(false);
  connect(side.readNotifier, &QSocketNotifier::activated, this,
          [this, &side] { onReadable(side); });
  connect(side.writeNotifier, &QSocketNotifier::activated, this,
          [this, &side] { onWritable(side); });
}

void TorSocksSession::onReadable(Side& side) {
  if (finished_) return;
  char buffer[kChunk];
  const ssize_t n = ::recv(side.fd, buffer, sizeof buffer, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return closeNow();
  }
  if (n == 0) {
    side.ended = true;
  } else {
    side.in.append(buffer, static_cast<std::size_t>(n));
  }
  advance();
}

void TorSocksSession::onWritable(Side& side) {
  if (finished_) return;
  flush(side);
  if (!finished_ && stage_ == Stage::Relay) pumpRelay();
  if (!finished_) updateNotifiers();
}

void TorSocksSession::send(Side& side, const std::string& bytes) {
  side.out += bytes;
  flush(side);
}

void TorSocksSession::flush(Side& side) {
  while (!side.out.empty()) {
    const ssize_t n = ::send(side.fd, side.out.data(), side.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return closeNow();
    }
    side.out.erase(0, static_cast<std::size_t>(n));
  }
  if (stage_ == Stage::Closing && local_.out.empty()) closeNow();
}

void TorSocksSession::advance() {
  switch (stage_) {
    case Stage::Greeting:
    case Stage::Authentication:
    case Stage::Request:
      while (!finished_ && advanceLocal()) {
      }
      if (!finished_ && local_.ended && stage_ != Stage::Waiting && stage_ != Stage::Closing) {
        return closeNow();  // the client left in the middle of the handshake
      }
      break;
    case Stage::TorGreeting:
    case Stage::TorAuth:
    case Stage::TorReply:
      while (!finished_ && advanceTor()) {
      }
      if (!finished_ && tor_.ended && stage_ != Stage::Relay && stage_ != Stage::Closing) {
        return torStreamFailed("tor closed the stream");
      }
      if (!finished_ && stage_ == Stage::Relay) pumpRelay();
      break;
    case Stage::Relay:
      pumpRelay();
      break;
    case Stage::Waiting:
    case Stage::Closing:
      break;
  }
  if (!finished_) updateNotifiers();
}

TorSocksSession::ClientMessage TorSocksSession::readClientMessage(ClientStage stage,
                                                                  const std::string& in) {
  using Kind = ClientMessage::Kind;
  ClientMessage message;
  const auto only = [](Kind kind) {
    ClientMessage other;
    other.kind = kind;
    return other;
  };
  switch (stage) {
    case ClientStage::greeting: {
      if (in.size() < 2) return message;
      if (at(in, 0) != 5) return only(Kind::broken);
      const std::size_t count = at(in, 1);
      if (in.size() < 2 + count) return message;
      const bool offersPassword = in.substr(2, count).find('\x02') != std::string::npos;
      message.kind = offersPassword ? Kind::greeting : Kind::noPasswordMethod;
      message.length = 2 + count;
      return message;
    }
    case ClientStage::authentication: {
      // The version byte is not checked: clients differ in what they put there.
      if (in.size() < 2) return message;
      const std::size_t userLength = at(in, 1);
      if (in.size() < 3 + userLength) return message;
      const std::size_t passwordLength = at(in, 2 + userLength);
      if (in.size() < 3 + userLength + passwordLength) return message;
      message.kind = Kind::credentials;
      message.length = 3 + userLength + passwordLength;
      message.userName = in.substr(2, userLength);
      message.password = in.substr(3 + userLength, passwordLength);
      return message;
    }
    case ClientStage::request:
      break;
  }
  if (in.size() < 4) return message;
  if (at(in, 1) != 1) return only(Kind::unsupportedCommand);
  std::size_t need = 0;
  switch (at(in, 3)) {
    case 1:
      need = 4 + 4 + 2;
      break;
    case 3:
      if (in.size() < 5) return message;
      need = 5 + at(in, 4) + 2;
      break;
    case 4:
      need = 4 + 16 + 2;
      break;
    default:
      return only(Kind::broken);
  }
  if (in.size() < need) return message;
  const std::uint8_t type = at(in, 3);
  if (type == 1 || type == 4) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(type == 1 ? AF_INET : AF_INET6, in.data() + 4, text, sizeof text);
    message.host = text;
  } else {
    message.host = lossyUtf8(in.substr(5, at(in, 4)));
  }
  message.kind = Kind::connect;
  message.length = need;
  message.port = static_cast<std::uint16_t>((at(in, need - 2) << 8) | at(in, need - 1));
  return message;
}

bool TorSocksSession::advanceLocal() {
  using Kind = ClientMessage::Kind;
  std::string& in = local_.in;
  if (stage_ != Stage::Greeting && stage_ != Stage::Authentication && stage_ != Stage::Request) {
    return false;
  }
  const ClientStage stage = stage_ == Stage::Greeting         ? ClientStage::greeting
                            : stage_ == Stage::Authentication ? ClientStage::authentication
                                                              : ClientStage::request;
  const ClientMessage message = readClientMessage(stage, in);
  switch (message.kind) {
    case Kind::incomplete:
      return false;
    case Kind::broken:
      closeNow();
      return false;
    case Kind::noPasswordMethod:
      in.erase(0, message.length);
      stage_ = Stage::Closing;
      send(local_, std::string{5, static_cast<char>(0xFF)});
      return false;
    case Kind::greeting:
      in.erase(0, message.length);
      stage_ = Stage::Authentication;
      send(local_, std::string{5, 2});
      return true;
    case Kind::credentials:
      in.erase(0, message.length);
      if (!state_.passwordMatches(message.password)) {
        stage_ = Stage::Closing;
        send(local_, std::string{1, 1});
        return false;
      }
      userName_ = lossyUtf8(message.userName);
      stage_ = Stage::Request;
      send(local_, std::string{1, 0});
      return true;
    case Kind::unsupportedCommand:
      replyAndClose(7);
      return false;
    case Kind::connect:
      break;
  }
  host_ = message.host;
  port_ = message.port;
  in.erase(0, message.length);  // anything the client sent early stays for the relay
  stage_ = Stage::Waiting;
  waitDeadline_ = std::chrono::steady_clock::now() + readyWaitLimit_;
  checkReady();
  if (!finished_ && stage_ == Stage::Waiting) readyTimer_.start();
  return false;
}

void TorSocksSession::checkReady() {
  if (finished_ || stage_ != Stage::Waiting) return;
  // A client that gave up while waiting frees its socket now, not when Tor is ready.
  pollfd p{local_.fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return closeNow();
  const std::int32_t status = state_.status.load();
  if (status < 0) return replyAndClose(1);
  if (status >= 100) {
    if (auto current = state_.currentClient()) {
      readyTimer_.stop();
      client_ = userName_.empty()
                    ? current->first
                    : state_.isolatedClient(userName_, current->second, current->first);
      return openTorStream();
    }
  }
  if (std::chrono::steady_clock::now() >= waitDeadline_) return replyAndClose(1);
}

void TorSocksSession::openTorStream() {
  if (host_.size() > 255) return torStreamFailed("the host name is too long");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (client_->socksPath.size() >= sizeof address.sun_path) {
    return torStreamFailed("tor's SOCKS socket path is too long");
  }
  std::memcpy(address.sun_path, client_->socksPath.c_str(), client_->socksPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return torStreamFailed(std::strerror(errno));
  // On a unix socket EAGAIN means tor's backlog is full, not a connect in progress: the stream
  // could not be opened, which the client hears as such.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    const int error = errno;
    ::close(fd);
    return torStreamFailed(std::string("tor's SOCKS socket: ") + std::strerror(error));
  }
  tor_.fd = fd;
  watch(tor_);
  stage_ = Stage::TorGreeting;
  send(tor_, client_->isolationToken.empty() ? std::string{5, 1, 0} : std::string{5, 1, 2});
  if (!finished_) updateNotifiers();
}

bool TorSocksSession::advanceTor() {
  std::string& in = tor_.in;
  auto sendConnect = [this] {
    std::string request{5, 1, 0, 3, static_cast<char>(host_.size())};
    request += host_;
    request.push_back(static_cast<char>(port_ >> 8));
    request.push_back(static_cast<char>(port_ & 0xFF));
    stage_ = Stage::TorReply;
    send(tor_, request);
  };
  switch (stage_) {
    case Stage::TorGreeting: {
      if (in.size() < 2) return false;
      const std::uint8_t method = at(in, 1);
      in.erase(0, 2);
      if (client_->isolationToken.empty()) {
        if (method != 0) {
          torStreamFailed("tor's SOCKS port refused the greeting");
          return false;
        }
        sendConnect();
        return true;
      }
      if (method != 2) {
        torStreamFailed("tor's SOCKS port refused the isolation token");
        return false;
      }
      const std::string& token = client_->isolationToken;
      stage_ = Stage::TorAuth;
      send(tor_, std::string{1, static_cast<char>(token.size())} + token + std::string{1, '0'});
      return true;
    }
    case Stage::TorAuth: {
      if (in.size() < 2) return false;
      const bool accepted = at(in, 1) == 0;
      in.erase(0, 2);
      if (!accepted) {
        torStreamFailed("tor's SOCKS port refused the isolation token");
        return false;
      }
      sendConnect();
      return true;
    }
    case Stage::TorReply: {
      if (in.size() < 5) return false;
      std::size_t need = 0;
      switch (at(in, 3)) {
        case 1:
          need = 4 + 4 + 2;
          break;
        case 3:
          need = 5 + at(in, 4) + 2;
          break;
        case 4:
          need = 4 + 16 + 2;
          break;
        default:
          torStreamFailed("malformed reply from tor");
          return false;
      }
      if (in.size() < need) return false;
      const std::uint8_t code = at(in, 1);
      in.erase(0, need);
      if (code != 0) {
        torStreamFailed(socksCodeText(code));
        return false;
      }
      stage_ = Stage::Relay;
      send(local_, reply(0));
      return false;
    }
    default:
      return false;
  }
}

void TorSocksSession::torStreamFailed(const std::string& why) {
  state_.setLastError("Tor couldn't reach the server: " + why);
  if (tor_.fd >= 0) {
    // Notifiers may be mid-signal here: disable now, free later.
    tor_.readNotifier->setEnabled(false);
    tor_.writeNotifier->setEnabled(false);
    tor_.readNotifier->deleteLater();
    tor_.writeNotifier->deleteLater();
    tor_.readNotifier = tor_.writeNotifier = nullptr;
    ::close(tor_.fd);
    tor_.fd = -1;
  }
  replyAndClose(4);
}

void TorSocksSession::replyAndClose(std::uint8_t code) {
  readyTimer_.stop();
  stage_ = Stage::Closing;
  send(local_, reply(code));
  if (!finished_) updateNotifiers();
}

void TorSocksSession::pumpRelay() {
  // Each direction: what one side read moves to the other's outgoing buffer once that is empty.
  auto move = [this](Side& from, Side& to) {
    if (!from.in.empty() && to.out.empty()) {
      to.out.swap(from.in);
      flush(to);
    }
    if (finished_) return;
    if (from.ended && from.in.empty() && to.out.empty() && !to.shutDown) {
      ::shutdown(to.fd, SHUT_WR);
      to.shutDown = true;
    }
  };
  move(local_, tor_);
  if (finished_) return;
  move(tor_, local_);
  if (finished_) return;
  if (local_.shutDown && tor_.shutDown) closeNow();
}

void TorSocksSession::updateNotifiers() {
  const bool handshake =
      stage_ == Stage::Greeting || stage_ == Stage::Authentication || stage_ == Stage::Request;
  const bool torHandshake =
      stage_ == Stage::TorGreeting || stage_ == Stage::TorAuth || stage_ == Stage::TorReply;
  const bool relay = stage_ == Stage::Relay;
  if (local_.readNotifier) {
    local_.readNotifier->setEnabled(!local_.ended && (handshake || (relay && local_.in.empty())));
    local_.writeNotifier->setEnabled(!local_.out.empty());
  }
  if (tor_.readNotifier) {
    tor_.readNotifier->setEnabled(!tor_.ended && (torHandshake || (relay && tor_.in.empty())));
    tor_.writeNotifier->setEnabled(!tor_.out.empty());
  }
}

void TorSocksSession::closeNow() {
  if (finished_) return;
  finished_ = true;
  readyTimer_.stop();
  for (Side* side : {&local_, &tor_}) {
    if (side->readNotifier) side->readNotifier->setEnabled(false);
    if (side->writeNotifier) side->writeNotifier->setEnabled(false);
    if (side->fd >= 0) ::close(side->fd);
    side->fd = -1;
  }
  emit finished();
  deleteLater();
}

}  // namespace ruvo
