#include "tor/StubSocksServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tor/transports/SocketIo.hpp"

namespace ruvo::testing {

using socketio::readExact;
using socketio::writeAll;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

StubSocksServer::StubSocksServer(std::string unixPath) : unixPath_(std::move(unixPath)) {
  if (unixPath_.empty()) {
    std::tie(listener_, port_) = socketio::listenLoopback();
  } else {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, unixPath_.c_str(), sizeof address.sun_path - 1);
    ::unlink(unixPath_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("stub upstream cannot listen");
    }
  }
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

StubSocksServer::~StubSocksServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& t : connections_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listener_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

std::vector<StubSocksServer::Request> StubSocksServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool StubSocksServer::waitForRequests(std::size_t count, int milliseconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests().size() >= count;
}

void StubSocksServer::serve(int fd) {
  try {
    Request request;
    const std::string head = readExact(fd, 2);
    const std::string methods = readExact(fd, static_cast<std::uint8_t>(head[1]));
    if (methods.find('\x02') != std::string::npos) {
      writeAll(fd, bytes({5, 2}));
      const std::string version = readExact(fd, 2);
      request.userName = readExact(fd, static_cast<std::uint8_t>(version[1]));
      request.password = readExact(fd, static_cast<std::uint8_t>(readExact(fd, 1)[0]));
      request.authenticated = true;
      writeAll(fd, bytes({1, 0}));
    } else {
      writeAll(fd, bytes({5, 0}));
    }
    const std::string command = readExact(fd, 4);
    switch (command[3]) {
      case 1: {
        const std::string a = readExact(fd, 4);
        char text[INET_ADDRSTRLEN];
        request.host = ::inet_ntop(AF_INET, a.data(), text, sizeof text);
        break;
      }
      case 3:
        request.host = readExact(fd, static_cast<std::uint8_t>(readExact(fd, 1)[0]));
        break;
      case 4: {
        const std::string a = readExact(fd, 16);
        char text[INET6_ADDRSTRLEN];
        request.host = ::inet_ntop(AF_INET6, a.data(), text, sizeof text);
        break;
      }
      default:
        return;
    }
    const std::string port = readExact(fd, 2);
    request.port = static_cast<std::uint16_t>((static_cast<std::uint8_t>(port[0]) << 8) |
                                              static_cast<std::uint8_t>(port[1]));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::uint8_t code = request.host.empty() ? 4 : replyCode_.load();
    writeAll(fd, bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}));
    if (code != 0) return;
    socketio::copyUntilEnd(fd, fd);
    ::shutdown(fd, SHUT_WR);
  } catch (const std::exception&) {
  }
}

TestClient::TestClient(std::uint16_t port) {
  fd_ = socketio::connectLoopback(port);
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

TestClient::~TestClient() { ::close(fd_); }

void TestClient::send(const std::string& data) { writeAll(fd_, data); }

std::string TestClient::read(std::size_t count) {
  std::string out;
  char buffer[4096];
  while (out.size() < count) {
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool TestClient::closedByPeer(int milliseconds) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, milliseconds) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

void TestClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

}  // namespace ruvo::testing
