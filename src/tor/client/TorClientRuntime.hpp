#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/tor/TorProcess.hpp"
#include "tor/client/TorConfig.hpp"
#include "tor/client/TorState.hpp"

namespace ruvo {

// The Tor client of one launch: a tor child configured but not yet on the network, and once
// bootstrapping, a thread "ruvo-tor" that follows its bootstrap events.
class TorClientRuntime {
 public:
  // A failure with its full user-facing text ("Tor client: ...", "Tor configuration: ...").
  class Failure : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Takes the configuration and further tor options (tests only); returns the client with the
  // whole bridge configuration accepted and networking still disabled. Throws Failure.
  static std::shared_ptr<TorClientRuntime> create(const TorConfig& config,
                                                  const std::vector<std::string>& extraOptions);
  ~TorClientRuntime();
  TorClientRuntime(const TorClientRuntime&) = delete;
  TorClientRuntime& operator=(const TorClientRuntime&) = delete;

  // Takes the component's state, this launch's generation and whether to enable networking
  // (tests keep it off); subscribes to bootstrap events, enables the network and follows the
  // events on a thread of its own. Throws Failure ("Tor couldn't connect: ...").
  void startBootstrap(TorState& state, std::uint64_t generation, bool enableNetwork);
  // Takes a grace time; ends tor (killed after the grace time) and the event thread. Never throws.
  void stop(std::chrono::milliseconds grace) noexcept;

  // Take nothing; return what the SOCKS5 front and tests need of the child.
  TorClientHandle handle() const { return {tor_->socksPath(), {}}; }
  int pid() const { return tor_->pid(); }
  const std::string& controlPath() const { return tor_->controlPath(); }
  const std::string& cookiePath() const { return tor_->cookiePath(); }

  // Takes a control event or GETINFO value; returns its bootstrap percent, if it has one.
  static std::optional<int> bootstrapProgress(const std::string& text);

 private:
  TorClientRuntime() = default;

  std::unique_ptr<TorProcess> tor_;
  std::thread events_;
};

}  // namespace ruvo
