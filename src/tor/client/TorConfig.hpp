#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tor/client/BridgeSetting.hpp"

namespace ruvo {

// The configuration of one Tor client: its folders and, with bridges, the options that switch
// them on (given to tor in one SETCONF, which tor applies all or nothing).
struct TorConfig {
  std::string stateDirectory;
  std::string cacheDirectory;
  // Option name and value pairs: UseBridges, each Bridge, ClientTransportPlugin.
  std::vector<std::pair<std::string, std::string>> bridgeOptions;

  // Takes the folders and an optional bridge setting; returns the configuration, or the error
  // text ("Bridge line: ...", "Bridge transport: ...", "Tor configuration: ..."). Never throws.
  static std::variant<TorConfig, std::string> build(const std::string& stateDirectory,
                                                    const std::string& cacheDirectory,
                                                    const std::optional<BridgeSetting>& bridges);
};

}  // namespace ruvo
