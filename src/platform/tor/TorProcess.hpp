#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tor/ChildProcess.hpp"
#include "platform/tor/TorControl.hpp"

namespace ruvo {

class TorProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Debian's tor as a child process: started with networking disabled, so that it builds nothing
// until its configuration is complete; owned by this process through its control connection
// (tor exits when that connection closes) and by the parent-death signal. Its SOCKS port and its
// control socket are unix sockets in a 0700 folder of its own; nothing secret is on its command
// line.
class TorProcess {
 public:
  struct Settings {
    std::string program = "tor";
    std::string stateDirectory;             // tor's DataDirectory
    std::string cacheDirectory;             // tor's CacheDirectory
    std::vector<std::string> extraOptions;  // further torrc lines ("Name value")
  };

  // Takes the settings; returns tor running, authenticated and owned, with networking disabled.
  // Throws TorProcessError.
  static std::unique_ptr<TorProcess> launch(const Settings& settings);
  // Stops tor (at once) and removes its runtime folder.
  ~TorProcess();
  TorProcess(const TorProcess&) = delete;
  TorProcess& operator=(const TorProcess&) = delete;

  // Takes nothing; returns the control connection (commands from one thread at a time).
  TorControl& control() { return *control_; }
  // Take nothing; return the unix socket paths of tor's SOCKS port and control port.
  const std::string& socksPath() const { return socksPath_; }
  const std::string& controlPath() const { return controlPath_; }
  const std::string& cookiePath() const { return cookiePath_; }
  // Takes nothing; returns the child's process id.
  int pid() const { return child_->pid(); }
  // Takes a grace time; closes the control connection, waits for tor to end within the grace
  // time and kills it after that. Never throws.
  void stop(std::chrono::milliseconds grace) noexcept;

 private:
  TorProcess() = default;

  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<TorControl> control_;
  std::string runtimeDirectory_;
  std::string socksPath_;
  std::string controlPath_;
  std::string cookiePath_;
};

}  // namespace ruvo
