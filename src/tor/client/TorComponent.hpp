#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tor/client/BridgeSetting.hpp"
#include "tor/client/TorState.hpp"

namespace ruvo {

class TorSocksFront;

// The Tor component behind the C interface (ruvo_tor.h): the SOCKS5 front, opened by the first
// start and kept until a stop, and the Tor client of each launch (a tor child), replaced by every
// change of bridges. A generation number keeps a superseded launch from publishing.
class TorComponent {
 public:
  // What tests set before the first start: further tor options (a private network's
  // authorities) and whether the client stays off the network. The app never sets them.
  struct TestingOptions {
    std::vector<std::string> torOptions;
    bool keepNetworkDisabled = false;
  };

  // What tests may see of the current client.
  struct ClientInfo {
    std::uint64_t generation = 0;
    int pid = 0;
    std::string controlPath;
    std::string cookiePath;
  };

  // Takes nothing; returns the process-wide component (made on first use, never freed).
  static TorComponent& global();

  // The C functions, with the same arguments and results (see ruvo_tor.h). Never throw.
  std::int32_t start(const char* stateDirectory, const char* cacheDirectory, const char* password);
  std::int32_t setBridges(const char* lines, const char* transport, std::int32_t port);
  std::int32_t progress() const { return state_.status.load(); }
  std::int32_t lastError(char* buffer, std::int32_t length) const {
    return state_.copyLastError(buffer, length);
  }
  // Takes nothing; ends the client (waiting for a launch under way) and closes the front. Returns
  // once the tor child has exited and the port refuses connections. Never throws.
  void stop() noexcept;

  // Takes the testing options; keeps them for later launches. Tests only.
  void setTestingOptions(TestingOptions options);
  // Takes nothing; returns the current client's generation, pid and control socket, if any.
  std::optional<ClientInfo> clientInfo() const;
  // Takes nothing; returns the state directory a launch with this bridge setting would use.
  std::string stateDirectoryFor(const std::optional<BridgeSetting>& bridges) const;

 private:
  TorComponent();
  // The state and cache folders the first start was given.
  using Directories = std::pair<std::string, std::string>;

  void launchClient();
  void runClient(std::optional<BridgeSetting> bridges, Directories directories,
                 std::uint64_t generation);
  static std::string stateDirectoryIn(const std::string& base,
                                      const std::optional<BridgeSetting>& bridges);

  // Held by start, setBridges and stop: a stop never overlaps the others.
  std::mutex lifecycleMutex_;
  TorState state_;
  std::unique_ptr<TorSocksFront> front_;

  // Held by a launch thread for all its work: launches run one after another.
  std::mutex runMutex_;

  // The launch threads not yet ended, which a stop waits for.
  std::mutex launchesMutex_;
  std::condition_variable launchesEnded_;
  int launches_ = 0;

  mutable std::mutex bridgeMutex_;
  std::optional<BridgeSetting> bridgeSetting_;

  mutable std::mutex directoriesMutex_;
  std::optional<Directories> directories_;

  mutable std::mutex testingMutex_;
  TestingOptions testing_;
};

}  // namespace ruvo
