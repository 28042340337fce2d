#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvo {

// A failure of the control connection itself (closed, unreadable, malformed), not a refusal.
class TorControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection to a tor control socket (a unix socket), speaking the line protocol: commands
// with their replies, and the asynchronous events (code 650) that arrive in between.
//
// Commands are sent by one thread at a time; another thread may wait in nextEvent() once all
// commands are done, and close() from any thread wakes it.
class TorControl {
 public:
  struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // each line's text after "250-", "250 " or a data block
    bool ok() const { return code == 250; }
    // Takes nothing; returns the code and the lines joined, for an error message.
    std::string text() const;
  };

  // Takes the socket path and a time limit; returns the connection once the socket accepts.
  // Throws TorControlError.
  static std::unique_ptr<TorControl> connect(const std::string& socketPath,
                                             std::chrono::milliseconds limit);
  ~TorControl();
  TorControl(const TorControl&) = delete;
  TorControl& operator=(const TorControl&) = delete;

  // Takes the path of tor's authentication cookie; authenticates with it. Throws TorControlError
  // when the cookie cannot be read or tor refuses it.
  void authenticate(const std::string& cookiePath);
  // Takes one command line without its line end; returns tor's reply (any code). Throws
  // TorControlError when the connection fails.
  Reply command(const std::string& line);
  // Takes nothing; returns the next asynchronous event's lines joined by "\n", or nothing once the
  // connection is closed. Never throws.
  std::optional<std::string> nextEvent() noexcept;
  // Takes nothing; shuts the connection down, which ends a waiting nextEvent(). Never throws.
  void close() noexcept;

  // Takes a value; returns it as a control-protocol quoted string.
  static std::string quote(const std::string& value);
  // Takes the source of the connection's lines (each without its line end; it throws
  // TorControlError when the connection fails); reads one complete reply or event and returns its
  // code and lines (a data block's lines unescaped). Throws TorControlError for a malformed line.
  static std::pair<int, std::vector<std::string>> readMessage(
      const std::function<std::string()>& nextLine);

 private:
  explicit TorControl(int fd) : fd_(fd) {}
  std::string readLine();
  // Reads one complete reply or event (all its lines); the first three characters are the code.
  std::pair<int, std::vector<std::string>> readMessage();

  int fd_;
  std::string buffer_;
  std::deque<std::string> pendingEvents_;
  std::mutex closeMutex_;
};

}  // namespace ruvo
