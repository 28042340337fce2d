#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/tor/ChildProcess.hpp"

namespace ruvo {

// A pluggable-transport client (obfs4proxy, snowflake-client) run in managed mode: it reads its
// settings from the environment, reports the local SOCKS5 port it serves, and ends when its
// standard input closes or this process dies.
class ManagedTransport {
 public:
  // Takes the program, the transport name and a state folder; returns the running transport once
  // it reports its SOCKS5 port. Throws std::runtime_error with the transport's own error text.
  static std::unique_ptr<ManagedTransport> launch(const std::string& program,
                                                  const std::string& transport,
                                                  const std::string& stateDirectory);
  // Stops the child.
  ~ManagedTransport();
  ManagedTransport(const ManagedTransport&) = delete;
  ManagedTransport& operator=(const ManagedTransport&) = delete;

  // Takes nothing; returns the loopback port of the transport's SOCKS5 server.
  std::uint16_t socksPort() const { return socksPort_; }
  // Takes nothing; returns the child's process id.
  int pid() const { return child_->pid(); }

  // What one line of a transport's start-up report says.
  struct ReportLine {
    enum class Kind { other, port, error, done };
    Kind kind = Kind::other;
    std::uint16_t port = 0;  // port: the SOCKS5 port of the transport
    std::string error;       // error: the transport's text, or why its port line is bad
  };
  // Takes one line of the report (without its line end) and the transport's name; returns what
  // it says: the port of a "CMETHOD <transport> socks5 <address>:<port>" line, the text of a
  // CMETHOD-ERROR, ENV-ERROR or VERSION-ERROR line, or the end ("CMETHODS DONE"). A port outside
  // 1 to 65535 is an error. Never throws beyond allocation.
  static ReportLine readReportLine(const std::string& line, const std::string& transport);

 private:
  ManagedTransport() = default;

  std::unique_ptr<ChildProcess> child_;
  std::uint16_t socksPort_ = 0;
  std::thread drain_;  // keeps reading the child's output so that it never blocks on it
};

}  // namespace ruvo
