#include "relay/Listener.hpp"

#include <algorithm>

namespace ruvo {

bool Listener::operator==(const Listener& other) const {
  const auto samePublicKey = [](const SchnorrKey& a, const SchnorrKey& b) {
    return a.publicKey() == b.publicKey();
  };
  return id == other.id &&
         std::equal(keys.begin(), keys.end(), other.keys.begin(), other.keys.end(),
                    samePublicKey) &&
         relays == other.relays && since == other.since && isolation == other.isolation &&
         closesAfterStored == other.closesAfterStored;
}

}  // namespace ruvo
