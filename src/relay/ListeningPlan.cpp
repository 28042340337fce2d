#include "relay/ListeningPlan.hpp"

#include <algorithm>

#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"

namespace ruvo {

namespace {

SchnorrKey makeDecoy(RelayRandom& random) {
  for (;;) {
    try {
      return SchnorrKey::fromSecret(random.bytes(32));
    } catch (const CryptoError&) {
      // Not a valid secret (vanishingly rare): draw again.
    }
  }
}

}  // namespace

std::string publicKeyHex(const SchnorrKey& key) { return hexString(key.publicKey()); }

std::chrono::duration<double> secondsOf(double seconds) {
  return std::chrono::duration<double>(seconds);
}

ListeningPlan::Request ListeningPlan::makeRequest(const std::vector<SchnorrKey>& keys,
                                                  const std::vector<std::string>& relays,
                                                  bool allRelays, Date since, Date startsAt,
                                                  bool closesAfterStored, RelayRandom& random) {
  Request request;
  std::vector<SchnorrKey> decoys;
  if (keys.size() <= kRealKeysPerRun) {
    for (std::size_t i = keys.size(); i < kKeysPerRequest; ++i) decoys.push_back(makeDecoy(random));
  }
  request.id = "listen-" + hexString(random.bytes(8));
  for (const SchnorrKey& key : keys) request.real.insert(publicKeyHex(key));
  request.keys = keys;
  request.keys.insert(request.keys.end(), decoys.begin(), decoys.end());
  random.shuffle(request.keys);
  request.since = since - secondsOf(random.uniform(0, 3600));
  request.relays = relays;
  request.allRelays = allRelays;
  request.startsAt = startsAt;
  request.closesAfterStored = closesAfterStored;
  return request;
}

std::vector<Listener> ListeningPlan::update(const std::vector<SchnorrKey>& keys,
                                            const std::set<std::string>& allRelayKeys,
                                            const std::vector<std::string>& relays, Date since,
                                            Date now, RelayRandom& random) {
  lastUpdate = now;
  std::set<std::string> wanted;
  for (const SchnorrKey& key : keys) wanted.insert(publicKeyHex(key));

  // Regroup on the first update, when the set of relays changed, or when it is due.
  const bool firstUpdate = !regroupAt.has_value();
  const std::set<std::string> relaySet(relays.begin(), relays.end());
  const std::set<std::string> orderSet(relayOrder.begin(), relayOrder.end());
  const bool regrouped = firstUpdate || relaySet != orderSet || *regroupAt <= now;
  if (regrouped) {
    requests.clear();
    relayOrder = relays;
    random.shuffle(relayOrder);
    nextSlot = 0;
    regroupAt = now + secondsOf(random.uniform(1800, 3600));
  }

  std::set<std::string> before;
  for (const Request& request : requests) before.insert(request.real.begin(), request.real.end());

  const auto sharesKeyWith = [](const std::set<std::string>& real,
                                const std::set<std::string>& others) {
    return std::any_of(real.begin(), real.end(),
                       [&](const std::string& key) { return others.contains(key); });
  };
  std::erase_if(requests, [&](const Request& request) {
    return !sharesKeyWith(request.real, wanted) ||
           (!request.allRelays && sharesKeyWith(request.real, allRelayKeys));
  });

  std::set<std::string> covered;
  for (const Request& request : requests) covered.insert(request.real.begin(), request.real.end());
  std::vector<SchnorrKey> fresh;
  for (const SchnorrKey& key : keys) {
    if (!covered.contains(publicKeyHex(key))) fresh.push_back(key);
  }
  random.shuffle(fresh);

  std::vector<SchnorrKey> urgent;
  std::vector<SchnorrKey> ordinary;
  for (SchnorrKey& key : fresh) {
    (allRelayKeys.contains(publicKeyHex(key)) ? urgent : ordinary).push_back(std::move(key));
  }

  // Hold-back: one or two new ordinary mailboxes wait, so that they are asked for together.
  if (ordinary.empty()) {
    waitingUntil.reset();
  } else {
    const bool returning = std::any_of(ordinary.begin(), ordinary.end(), [&](const SchnorrKey& k) {
      return before.contains(publicKeyHex(k));
    });
    if (returning || regrouped || ordinary.size() > 2 || (waitingUntil && *waitingUntil <= now)) {
      waitingUntil.reset();
    } else {
      if (!waitingUntil) waitingUntil = now + secondsOf(random.uniform(600, 1800));
      ordinary.clear();
    }
  }

  const auto startDelay = [&] {
    if (firstUpdate) return 0.0;
    return regrouped ? random.uniform(0, 90) : random.uniform(5, 45);
  };
  const auto plan = [&](const std::vector<SchnorrKey>& list, bool allRelays) {
    for (std::size_t start = 0; start < list.size(); start += kRealKeysPerRun) {
      const std::size_t end = std::min(list.size(), start + kRealKeysPerRun);
      const std::vector<SchnorrKey> run(list.begin() + static_cast<std::ptrdiff_t>(start),
                                        list.begin() + static_cast<std::ptrdiff_t>(end));
      const double delay = startDelay();
      std::vector<std::string> chosen;
      if (allRelays || relayOrder.size() <= 2) {
        chosen = relayOrder;
      } else {
        chosen = {relayOrder[nextSlot % relayOrder.size()],
                  relayOrder[(nextSlot + 1) % relayOrder.size()]};
        nextSlot += 2;
      }
      requests.push_back(
          makeRequest(run, chosen, allRelays, since, now + secondsOf(delay), false, random));
    }
  };
  plan(urgent, true);
  plan(ordinary, false);

  std::vector<Listener> listeners;
  for (const Request& request : requests) {
    if (request.startsAt > now) continue;
    listeners.push_back(Listener{request.id, request.keys, request.relays, request.since,
                                 request.id, request.closesAfterStored});
  }
  return listeners;
}

}  // namespace ruvo
