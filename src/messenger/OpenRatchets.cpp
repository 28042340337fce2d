/*
 * Keeps a small cache of ratchet states in which one counter, raised by each hit and each keep,
 * decides which entry leaves first.
 */
#include "messenger/OpenRatchets.hpp"

#include <algorithm>

#include "model/SealedValues.hpp"

namespace ruvo {

DoubleRatchet OpenRatchets::open(const QUuid& contact, const Bytes& sealed) {
  const auto found = entries_.find(contact);
  if (found != entries_.end() && found->second.sealed == sealed) {
    found->second.lastUse = ++uses_;
    return found->second.state;
  }
  // A miss stores nothing; only `keep` fills the cache, so reading other conversations evicts
  // none.
  return unsealRatchetState(sealed);
}

void OpenRatchets::keep(const QUuid& contact, Bytes sealed, DoubleRatchet state) {
  // Replacing a contact's own entry needs no room, so it evicts nobody.
  if (!entries_.contains(contact) && entries_.size() >= capacity) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(contact, Entry{std::move(sealed), std::move(state), ++uses_});
}

void OpenRatchets::clear() noexcept { entries_.clear(); }

}  // namespace ruvo
