#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::testing {

// A stub SOCKS5 upstream (tor's SOCKS socket, or a transport client's SOCKS port): records each
// request's user name, password and target, answers with a chosen code and then echoes bytes
// back until the peer ends its side, when it ends its own.
class StubSocksServer {
 public:
  struct Request {
    std::string userName;
    std::string password;
    bool authenticated = false;
    std::string host;  // text of the target address
    std::uint16_t port = 0;
  };

  // Takes a unix socket path, or nothing for a TCP port on 127.0.0.1.
  explicit StubSocksServer(std::string unixPath = {});
  ~StubSocksServer();

  std::uint16_t port() const { return port_; }
  void setReplyCode(std::uint8_t code) { replyCode_ = code; }
  std::vector<Request> requests() const;
  // Takes a count and a time limit; returns whether that many requests arrived in time.
  bool waitForRequests(std::size_t count, int milliseconds = 5000) const;

 private:
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string unixPath_;
  std::atomic<std::uint8_t> replyCode_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
  std::atomic<bool> stopping_{false};
};

// A blocking TCP client for tests, with a receive time limit so a fault cannot hang the test.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port);
  ~TestClient();
  void send(const std::string& bytes);
  // Reads exactly count bytes; returns fewer when the connection ends or times out first.
  std::string read(std::size_t count);
  // Returns whether the peer closed the connection (end of stream) within the time limit.
  bool closedByPeer(int milliseconds = 3000);
  void shutdownWrite();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Bytes from a list of values, for readable SOCKS messages in tests.
std::string bytes(std::initializer_list<int> values);

}  // namespace ruvo::testing
