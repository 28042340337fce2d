#include "relay/CatchUpScan.hpp"

#include <algorithm>

#include "crypto/Hex.hpp"

namespace ruvo {

CatchUpScan::CatchUpScan(std::vector<AddressBook::Spot> spotList, std::vector<SchnorrKey> keyList,
                         const std::vector<std::string>& relays,
                         std::optional<std::string> isolation, Date since, Date now,
                         RelayRandom& random)
    : spots(std::move(spotList)), keys(std::move(keyList)), directIsolation(std::move(isolation)) {
  if (directIsolation) {
    ListeningPlan::Request request;
    request.id = "scan-" + hexString(random.bytes(8));
    for (const SchnorrKey& key : keys) request.real.insert(publicKeyHex(key));
    request.keys = keys;
    request.relays = relays;
    request.allRelays = true;
    request.since = since;
    request.startsAt = now;
    request.closesAfterStored = true;
    requests.push_back(std::move(request));
  } else {
    std::vector<std::string> shuffledRelays = relays;
    random.shuffle(shuffledRelays);
    std::vector<SchnorrKey> shuffledKeys = keys;
    random.shuffle(shuffledKeys);
    std::size_t slot = 0;
    for (std::size_t start = 0; start < shuffledKeys.size();
         start += ListeningPlan::kRealKeysPerRun) {
      const std::size_t end = std::min(shuffledKeys.size(), start + ListeningPlan::kRealKeysPerRun);
      const std::vector<SchnorrKey> run(shuffledKeys.begin() + static_cast<std::ptrdiff_t>(start),
                                        shuffledKeys.begin() + static_cast<std::ptrdiff_t>(end));
      std::vector<std::string> chosen;
      if (shuffledRelays.size() <= 2) {
        chosen = shuffledRelays;
      } else {
        chosen = {shuffledRelays[slot % shuffledRelays.size()],
                  shuffledRelays[(slot + 1) % shuffledRelays.size()]};
        slot += 2;
      }
      const Date startsAt = now + secondsOf(random.uniform(0, 3600));
      requests.push_back(
          ListeningPlan::makeRequest(run, chosen, false, since, startsAt, true, random));
    }
  }
  Date latest = now;
  if (!requests.empty()) {
    latest = std::max_element(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
               return a.startsAt < b.startsAt;
             })->startsAt;
  }
  endsAt = latest + secondsOf(kLingerSeconds);
}

std::vector<Listener> CatchUpScan::dueListeners(Date now) const {
  std::vector<Listener> listeners;
  for (const ListeningPlan::Request& request : requests) {
    if (request.startsAt > now) continue;
    if (directIsolation) {
      listeners.push_back(Listener{request.id, request.keys, request.relays, request.since,
                                   *directIsolation, true});
    } else {
      listeners.push_back(Listener{request.id, request.keys, request.relays, request.since,
                                   request.id, request.closesAfterStored});
    }
  }
  return listeners;
}

}  // namespace ruvo
