#pragma once

#include "platform/Clock.hpp"
#include "relay/RelayRandom.hpp"
#include "relay/RelaySocket.hpp"

namespace ruvo {

// What relay connections take from the outside world: the clock for every wait, the randomness
// for ids, passwords and signatures, and the factory of their sockets. Tests pass a virtual clock,
// seeded randomness and in-process sockets; the clock and randomness must outlive the users.
struct RelayEnvironment {
  platform::Clock* clock = &platform::Clock::system();
  RelayRandom* random = &RelayRandom::system();
  RelaySocketFactory makeSocket = webSocketFactory();

  // Takes nothing; returns the real clock, secure randomness and real WebSockets.
  static RelayEnvironment system() { return {}; }
};

}  // namespace ruvo
