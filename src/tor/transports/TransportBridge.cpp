#include "tor/transports/TransportBridge.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "platform/tor/ManagedTransport.hpp"
#include "tor/transports/PtArguments.hpp"
#include "tor/transports/SocketIo.hpp"

namespace ruvo {

using socketio::readExact;
using socketio::SocketError;
using socketio::writeAll;

struct TransportBridge::Listener {
  int fd = -1;
  std::uint16_t port = 0;
  std::string transport;
  Client client;
  std::string key;
};

namespace {

// Tor passes SOCKS arguments in the user name and password fields, 255 bytes each.
constexpr std::size_t kMaxArgumentBytes = 510;

std::string reply(std::uint8_t code) {
  return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

// A SOCKS5 request to the transport client, with the arguments as user name and password.
void dialThroughClient(int fd, const std::string& encodedArguments, const std::string& target) {
  if (encodedArguments.empty()) {
    writeAll(fd, std::string{5, 1, 0});
    if (readExact(fd, 2) != std::string{5, 0})
      throw SocketError("the transport refused the greeting");
  } else {
    writeAll(fd, std::string{5, 1, 2});
    if (readExact(fd, 2) != std::string{5, 2})
      throw SocketError("the transport refused the greeting");
    const std::size_t userLength = std::min<std::size_t>(encodedArguments.size(), 255);
    const std::string user = encodedArguments.substr(0, userLength);
    std::string password = encodedArguments.substr(userLength);
    if (password.empty()) password = std::string(1, '\0');
    writeAll(fd, std::string{1, static_cast<char>(user.size())} + user +
                     static_cast<char>(password.size()) + password);
    if (readExact(fd, 2)[1] != 0) throw SocketError("the transport refused the arguments");
  }
  writeAll(fd, std::string{5, 1, 0} + target);
  const std::string head = readExact(fd, 4);
  switch (head[3]) {
    case 1:
      readExact(fd, 4 + 2);
      break;
    case 3:
      readExact(fd, static_cast<std::uint8_t>(readExact(fd, 1)[0]) + 2U);
      break;
    case 4:
      readExact(fd, 16 + 2);
      break;
    default:
      throw SocketError("malformed reply from the transport");
  }
  if (head[1] != 0) {
    throw SocketError("the transport answered SOCKS code " +
                      std::to_string(static_cast<std::uint8_t>(head[1])));
  }
}

bool keyMatches(const std::vector<std::string>& given, const std::string& key) {
  if (given.size() != 1 || given[0].size() != key.size()) return false;
  return platform::constantTimeEqual(
      ByteView(reinterpret_cast<const std::uint8_t*>(given[0].data()), given[0].size()),
      ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

}  // namespace

TransportBridge::Request TransportBridge::readHandshake(const Connection& client) {
  const std::string head = client.read(2);
  if (head[0] != 5) throw SocketError("not SOCKS version 5");
  const std::string methods = client.read(static_cast<std::uint8_t>(head[1]));
  Request request;
  if (methods.find('\x02') != std::string::npos) {
    client.write(std::string{5, 2});
    const std::string version = client.read(2);
    if (version[0] != 1) throw SocketError("bad authentication version");
    const std::string user = client.read(static_cast<std::uint8_t>(version[1]));
    const std::string password = client.read(static_cast<std::uint8_t>(client.read(1)[0]));
    request.arguments = PtArguments::decode(user, password);
    if (!request.arguments) {
      client.write(std::string{1, 1});
      throw SocketError("malformed transport arguments");
    }
    client.write(std::string{1, 0});
  } else if (methods.find('\0') != std::string::npos) {
    client.write(std::string{5, 0});
  } else {
    client.write(std::string{5, static_cast<char>(0xFF)});
    throw SocketError("no acceptable authentication method");
  }
  const std::string command = client.read(4);
  if (command[0] != 5) throw SocketError("bad request version");
  if (command[1] != 1) {
    client.write(reply(7));
    throw SocketError("command not supported");
  }
  std::string address;
  switch (command[3]) {
    case 1:
      address = client.read(4);
      break;
    case 3: {
      const std::string length = client.read(1);
      address = length + client.read(static_cast<std::uint8_t>(length[0]));
      break;
    }
    case 4:
      address = client.read(16);
      break;
    default:
      client.write(reply(8));
      throw SocketError("address type not supported");
  }
  request.target = command.substr(3, 1) + address + client.read(2);
  return request;
}

std::string TransportBridge::transportArguments(const std::string& transport,
                                                PtArguments arguments) {
  if (transport == "obfs4") {
    const bool haveCert = arguments.values("cert").size() == 1;
    const bool haveKeys =
        arguments.values("node-id").size() == 1 && arguments.values("public-key").size() == 1;
    if (!haveCert && !haveKeys) throw std::runtime_error("missing cert argument");
    const auto iat = arguments.values("iat-mode");
    if (iat.size() != 1 || (iat[0] != "0" && iat[0] != "1" && iat[0] != "2")) {
      throw std::runtime_error("missing or bad iat-mode argument");
    }
  } else if (transport == "snowflake") {
    // snowflake-client reads one "front"; bridge lines name a list in "fronts".
    const auto fronts = arguments.values("fronts");
    arguments.remove("fronts");
    if (arguments.values("front").empty() && !fronts.empty()) {
      const std::string& list = fronts.front();
      arguments.add("front", list.substr(0, list.find(',')));
    }
  }
  std::string encoded = arguments.encode();
  if (encoded.size() > kMaxArgumentBytes) throw std::runtime_error("arguments too long");
  return encoded;
}

TransportBridge::ClientFactory TransportBridge::managedClients() {
  return [](const std::string& transport, const std::string& stateDirectory) {
    const std::string program = transport == "obfs4" ? "obfs4proxy" : "snowflake-client";
    std::shared_ptr<ManagedTransport> child =
        ManagedTransport::launch(program, transport, stateDirectory);
    return Client{child->socksPort(), child};
  };
}

TransportBridge& TransportBridge::global() {
  static auto* bridge = new TransportBridge(managedClients());
  return *bridge;
}

std::int32_t TransportBridge::fail(const std::string& text) noexcept {
  auto copy = std::make_shared<const std::string>(text);
  std::lock_guard lock(mutex_);
  lastError_ = std::move(copy);
  return -1;
}

std::int32_t TransportBridge::start(const std::string& transport, const std::string& stateDirectory,
                                    const std::string& key) noexcept {
  if (key.size() < 16) return fail("the transport key is too short");
  {
    std::lock_guard lock(mutex_);
    if (auto it = listeners_.find(transport); it != listeners_.end()) return it->second->port;
  }
  if (transport != "obfs4" && transport != "snowflake")
    return fail("unknown transport " + transport);
  auto listener = std::make_shared<Listener>();
  listener->transport = transport;
  listener->key = key;
  try {
    listener->client = factory_(transport, stateDirectory);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  try {
    std::tie(listener->fd, listener->port) = socketio::listenLoopback();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  {
    std::lock_guard lock(mutex_);
    listeners_[transport] = listener;
  }
  std::thread([this, listener] { acceptLoop(listener); }).detach();
  return listener->port;
}

void TransportBridge::acceptLoop(std::shared_ptr<Listener> listener) {
  for (;;) {
    const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;  // listener closed
      fail(listener->transport + ": SOCKS handshake: " + std::strerror(errno));
      continue;
    }
    // The handshake runs on the connection's own thread, so that a slow peer holds up no other.
    std::thread([this, listener, fd] {
      handle(listener, fd);
      ::close(fd);
    }).detach();
  }
}

void TransportBridge::handle(std::shared_ptr<Listener> listener, int fd) {
  const std::string& name = listener->transport;
  Request request;
  try {
    request = readHandshake({[fd](std::size_t count) { return readExact(fd, count); },
                             [fd](const std::string& bytes) { writeAll(fd, bytes); }});
  } catch (const std::exception& e) {
    fail(name + ": SOCKS handshake: " + e.what());
    return;
  }
  auto refuse = [&](const std::string& text) {
    fail(text);
    try {
      writeAll(fd, reply(1));
    } catch (const SocketError&) {
    }
  };
  if (!request.arguments) return refuse(name + ": refused a connection without the app's key");
  const auto given = request.arguments->values("ruvo-key");
  request.arguments->remove("ruvo-key");
  if (!keyMatches(given, listener->key)) {
    return refuse(name + ": refused a connection without the app's key");
  }
  std::string arguments;
  try {
    arguments = transportArguments(name, *request.arguments);
  } catch (const std::exception& e) {
    return refuse(name + ": bridge settings: " + e.what());
  }
  int bridge = -1;
  try {
    bridge = socketio::connectLoopback(listener->client.socksPort);
    dialThroughClient(bridge, arguments, request.target);
  } catch (const std::exception& e) {
    if (bridge >= 0) ::close(bridge);
    return refuse(name + ": couldn't reach the bridge: " + e.what());
  }
  {
    std::lock_guard lock(mutex_);
    ++counters_[name];
  }
  try {
    writeAll(fd, reply(0));
  } catch (const SocketError&) {
    ::close(bridge);
    return;
  }
  // Two copy loops; the first to end shuts both connections down, which ends the other.
  std::thread up([fd, bridge] {
    socketio::copyUntilEnd(fd, bridge);
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(bridge, SHUT_RDWR);
  });
  socketio::copyUntilEnd(bridge, fd);
  ::shutdown(fd, SHUT_RDWR);
  ::shutdown(bridge, SHUT_RDWR);
  up.join();
  ::close(bridge);
}

std::int32_t TransportBridge::lastError(char* buffer, std::int32_t length) const noexcept {
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = lastError_;
  }
  if (!buffer || length <= 0) return static_cast<std::int32_t>(text->size());
  const std::size_t count = std::min(text->size(), static_cast<std::size_t>(length) - 1);
  std::memcpy(buffer, text->data(), count);
  buffer[count] = '\0';
  return static_cast<std::int32_t>(count);
}

std::int32_t TransportBridge::connections(const std::string& transport) const noexcept {
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(transport);
  return it == counters_.end() ? 0 : it->second;
}

}  // namespace ruvo
