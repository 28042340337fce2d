#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/SchnorrKey.hpp"
#include "protocol/Date.hpp"
#include "relay/Listener.hpp"
#include "relay/RelayRandom.hpp"

namespace ruvo {

// How one conversation's mailbox keys are asked for: at most three real keys per request, mixed
// with decoys to four keys, spread over successive pairs of relays, each request starting after
// a random delay and asking from a randomly earlier time. Regrouped from scratch every 30 to 60
// minutes and when the relays change; one or two new mailboxes wait 10 to 30 minutes. A value
// kept in memory by the messaging core.
struct ListeningPlan {
  struct Request {
    std::string id;                // "listen-" (or "scan-") + 16 lowercase hex digits
    std::set<std::string> real;    // hex public keys of the real keys
    std::vector<SchnorrKey> keys;  // real keys and decoys, shuffled
    std::vector<std::string> relays;
    bool allRelays = false;
    Date since;
    Date startsAt;
    bool closesAfterStored = false;
  };

  static constexpr std::size_t kKeysPerRequest = 4;
  static constexpr std::size_t kRealKeysPerRun = 3;

  std::vector<Request> requests;
  std::vector<std::string> relayOrder;
  std::size_t nextSlot = 0;
  std::optional<Date> regroupAt;
  Date lastUpdate = dateFromSecondsSince1970(-62135596800.0);  // the distant past
  std::optional<Date> waitingUntil;

  // Takes the conversation's keys to listen on now, the hex public keys among them that must be
  // heard on every relay, its relays, the earliest event time and now; returns a listener for
  // every request that has started, and updates the plan. Never throws beyond allocation.
  std::vector<Listener> update(const std::vector<SchnorrKey>& keys,
                               const std::set<std::string>& allRelayKeys,
                               const std::vector<std::string>& relays, Date since, Date now,
                               RelayRandom& random = RelayRandom::system());

  // Takes real keys, relays, the all-relays flag, a since date, the start time and the close flag;
  // returns a request with decoys up to four keys (none past three real keys), a fresh id and a
  // since moved 0 to 3600 s earlier. Never throws beyond allocation.
  static Request makeRequest(const std::vector<SchnorrKey>& keys,
                             const std::vector<std::string>& relays, bool allRelays, Date since,
                             Date startsAt, bool closesAfterStored,
                             RelayRandom& random = RelayRandom::system());
};

// Takes a key; returns the lowercase hex of its x-only public key.
std::string publicKeyHex(const SchnorrKey& key);
// Takes a duration in seconds; returns it as a Date offset.
std::chrono::duration<double> secondsOf(double seconds);

}  // namespace ruvo
