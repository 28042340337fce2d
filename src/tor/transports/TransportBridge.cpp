#include "tor/transports/TransportBridge.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <set>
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
  std::thread acceptor;

  // The connections' open sockets, which a stop shuts down to end them, and their threads not yet
  // ended. Once stopping, no connection starts and no socket is added.
  std::mutex connectionsMutex;
  std::condition_variable connectionEnded;
  std::set<int> sockets;
  int running = 0;
  bool stopping = false;

  // Takes a socket; adds it to those a stop shuts down. Returns false once stopping.
  bool track(int socket) {
    std::lock_guard lock(connectionsMutex);
    if (stopping) return false;
    sockets.insert(socket);
    return true;
  }
  // Takes a socket; drops it from those a stop shuts down (before it is closed).
  void untrack(int socket) {
    std::lock_guard lock(connectionsMutex);
    sockets.erase(socket);
  }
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
  // A stop joins the thread before it lets the listener go.
  listener->acceptor = std::thread([this, listener] { acceptLoop(listener); });
  {
    std::lock_guard lock(mutex_);
    listeners_[transport] = listener;
  }
  return listener->port;
}

void TransportBridge::acceptLoop(const std::shared_ptr<Listener>& listener) {
  for (;;) {
    const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;  // listener closed
      fail(listener->transport + ": SOCKS handshake: " + std::strerror(errno));
      continue;
    }
    {
      std::lock_guard lock(listener->connectionsMutex);
      if (listener->stopping) {
        ::close(fd);
        return;
      }
      listener->sockets.insert(fd);
      ++listener->running;
    }
    // The handshake runs on the connection's own thread, so that a slow peer holds up no other.
    std::thread([this, listener, fd] {
      handle(listener, fd);
      listener->untrack(fd);
      ::close(fd);
      {
        std::lock_guard lock(listener->connectionsMutex);
        --listener->running;
      }
      listener->connectionEnded.notify_all();
    }).detach();
  }
}

void TransportBridge::handle(const std::shared_ptr<Listener>& listener, int fd) {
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
  // The socket to the transport client; a stop shuts it down like the connection's own.
  struct ClientSocket {
    Listener& listener;
    int fd = -1;
    ~ClientSocket() {
      if (fd < 0) return;
      listener.untrack(fd);
      ::close(fd);
    }
  } bridge{*listener};
  try {
    const int socket = socketio::connectLoopback(listener->client.socksPort);
    if (!listener->track(socket)) {
      ::close(socket);
      return;
    }
    bridge.fd = socket;
    dialThroughClient(bridge.fd, arguments, request.target);
  } catch (const std::exception& e) {
    return refuse(name + ": couldn't reach the bridge: " + e.what());
  }
  {
    std::lock_guard lock(mutex_);
    ++counters_[name];
  }
  try {
    writeAll(fd, reply(0));
  } catch (const SocketError&) {
    return;
  }
  // Two copy loops; the first to end shuts both connections down, which ends the other.
  const int toClient = bridge.fd;
  std::thread up([fd, toClient] {
    socketio::copyUntilEnd(fd, toClient);
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(toClient, SHUT_RDWR);
  });
  socketio::copyUntilEnd(toClient, fd);
  ::shutdown(fd, SHUT_RDWR);
  ::shutdown(toClient, SHUT_RDWR);
  up.join();
}

TransportBridge::~TransportBridge() { stop(); }

void TransportBridge::stop() noexcept {
  std::map<std::string, std::shared_ptr<Listener>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping.swap(listeners_);
  }
  for (auto& entry : stopping) {
    // Not a structured binding: the wait below captures it, which clang 14 refuses.
    const std::shared_ptr<Listener>& listener = entry.second;
    // Shutting a listening socket down wakes its accept with EINVAL.
    ::shutdown(listener->fd, SHUT_RDWR);
    if (listener->acceptor.joinable()) listener->acceptor.join();
    ::close(listener->fd);
    {
      std::unique_lock lock(listener->connectionsMutex);
      listener->stopping = true;
      for (const int socket : listener->sockets) ::shutdown(socket, SHUT_RDWR);
      listener->connectionEnded.wait(lock, [&listener] { return listener->running == 0; });
    }
    // No connection uses the client any more: letting it go ends a managed client's child here.
    listener->client.keepAlive.reset();
  }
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
