#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "relay/ListeningPlan.hpp"

namespace ruvo {

// A one-time search of a conversation's look-ahead mailboxes for stored events: either one
// direct request on every relay at once, or spread out in runs of at most three keys with
// decoys, on successive pairs of relays, each starting within the next hour. Every subscription
// closes after the relay's end of stored events. A value kept by the messaging core.
struct CatchUpScan {
  static constexpr double kLingerSeconds = 300;

  std::vector<AddressBook::Spot> spots;
  std::vector<SchnorrKey> keys;
  std::vector<ListeningPlan::Request> requests;
  Date endsAt;
  std::optional<std::string> directIsolation;

  // Takes the spots and their keys, the relays, the isolation group of a direct scan (absent:
  // spread out), the earliest event time and now; returns the scan. Never throws beyond
  // allocation.
  CatchUpScan(std::vector<AddressBook::Spot> spots, std::vector<SchnorrKey> keys,
              const std::vector<std::string>& relays, std::optional<std::string> directIsolation,
              Date since, Date now, RelayRandom& random = RelayRandom::system());

  // Takes now; returns a listener for every request that has started, in order.
  std::vector<Listener> dueListeners(Date now) const;
};

}  // namespace ruvo
