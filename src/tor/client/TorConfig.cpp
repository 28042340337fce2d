#include "tor/client/TorConfig.hpp"

#include <algorithm>

namespace ruvo {

std::variant<TorConfig, std::string> TorConfig::build(const std::string& stateDirectory,
                                                      const std::string& cacheDirectory,
                                                      const std::optional<BridgeSetting>& bridges) {
  TorConfig config{stateDirectory, cacheDirectory, {}};
  // The folders go into tor's configuration file as they are: a line break would add options.
  for (const auto* path : {&stateDirectory, &cacheDirectory}) {
    if (path->empty() || std::any_of(path->begin(), path->end(),
                                     [](char c) { return c == '\n' || c == '\r' || c == '\0'; })) {
      return std::string("Tor configuration: unusable directory path");
    }
  }
  if (bridges) {
    config.bridgeOptions.emplace_back("UseBridges", "1");
    for (const auto& line : bridges->lines) {
      if (auto error = BridgeSetting::lineError(line)) return "Bridge line: " + *error;
      config.bridgeOptions.emplace_back("Bridge", line);
    }
    if (auto error = BridgeSetting::transportError(bridges->transport)) {
      return "Bridge transport: " + *error;
    }
    config.bridgeOptions.emplace_back(
        "ClientTransportPlugin",
        bridges->transport + " socks5 127.0.0.1:" + std::to_string(bridges->port));
  }
  return config;
}

}  // namespace ruvo
