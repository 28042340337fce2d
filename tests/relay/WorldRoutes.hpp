#pragma once

#include <string>

#include "relay/ProxySetting.hpp"
#include "world/World.hpp"

namespace ruvo {

// The world's proxy admits one identity, "ruvo-<group>": the group our pools must use.
inline std::string worldGroup() {
  const std::string user = World::instance().socksUser().toStdString();
  return user.starts_with("ruvo-") ? user.substr(5) : user;
}

inline ProxySetting worldProxy() {
  const World& world = World::instance();
  return ProxySetting::socks(world.socksHost().toStdString(), world.socksPort(),
                             world.socksPassword().toStdString());
}

inline std::string relayURL(const char* name) {
  return World::instance().relay(name).url.toStdString();
}

}  // namespace ruvo
