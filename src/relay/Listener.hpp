#pragma once

#include <string>
#include <vector>

#include "crypto/SchnorrKey.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// One subscription the relay pool keeps: which mailbox keys to watch, on which relays, from
// which time on, and in which isolation group.
struct Listener {
  std::string id;                   // stable while its producer keeps the same subscription
  std::vector<SchnorrKey> keys;     // public halves are asked for, secrets answer AUTH
  std::vector<std::string> relays;  // relay URLs
  Date since;
  std::string isolation;  // the isolation group whose connections carry it
  bool closesAfterStored = false;

  // Compares every field; keys by their public halves only, in order.
  bool operator==(const Listener& other) const;
};

}  // namespace ruvo
