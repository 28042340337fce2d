/*
 * Keeps one entry per contact and lends out pointers into the map, which hold until that contact's
 * entry is replaced or dropped. Each way out of the map wipes the inputs before the entry is
 * erased.
 */
#include "messenger/ListeningInputs.hpp"

#include <algorithm>

#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

const ListeningInputs::Inputs* ListeningInputs::find(const QUuid& contact, const Bytes& sealedBook,
                                                     const std::optional<Bytes>& sealedRatchet,
                                                     int level,
                                                     const std::function<Inputs()>& workOut) {
  const BoxMark book = BoxMark::of(sealedBook);
  std::optional<BoxMark> ratchet;
  if (sealedRatchet) ratchet = BoxMark::of(*sealedRatchet);
  auto found = entries_.find(contact);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    // A ratchet that appears or goes also misses here, since an empty optional never equals a
    // filled one.
    if (entry.level == level && entry.sealedBook == book && entry.sealedRatchet == ratchet) {
      return &entry.inputs;
    }
    // The old entry goes before the new inputs are worked out, so a failure there leaves nothing
    // outdated to return.
    wipeInputs(entry.inputs);
    entries_.erase(found);
  }
  Inputs inputs;
  try {
    inputs = workOut();
  } catch (const std::exception&) {
    return nullptr;
  }
  const auto kept = entries_.emplace(contact, Entry{book, ratchet, level, std::move(inputs)}).first;
  return &kept->second.inputs;
}

ListeningInputs::BoxMark ListeningInputs::BoxMark::of(const Bytes& box) noexcept {
  BoxMark mark;
  mark.size = box.size();
  // With a 12-byte nonce and a 16-byte tag, a 100-byte box gives its bytes 0 to 11 and 84 to 99. A
  // box of up to 28 bytes is copied whole and zero-filled, and its size tells it from one really
  // ending in zeros.
  if (box.size() <= mark.ends.size()) {
    std::copy(box.begin(), box.end(), mark.ends.begin());
  } else {
    std::copy_n(box.begin(), nonceSize, mark.ends.begin());
    std::copy_n(box.end() - tagSize, tagSize, mark.ends.begin() + nonceSize);
  }
  return mark;
}

void ListeningInputs::keepOnly(const std::vector<QUuid>& contacts) noexcept {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // The search relies on the list's order: in an unsorted one it could miss a contact and drop
    // its entry.
    if (std::binary_search(contacts.begin(), contacts.end(), entry->first, ByUuidFields{})) {
      ++entry;
      continue;
    }
    wipeInputs(entry->second.inputs);
    entry = entries_.erase(entry);
  }
}

void ListeningInputs::clear() noexcept {
  for (auto& [contact, entry] : entries_) wipeInputs(entry.inputs);
  entries_.clear();
}

ListeningInputs::~ListeningInputs() { clear(); }

void ListeningInputs::wipeInputs(Inputs& inputs) noexcept {
  wipe(inputs.receiveKey);
  for (AddressBook::Spot& spot : inputs.spots) {
    if (spot.addressKey) wipe(*spot.addressKey);
  }
  // The cache's names hold the first bytes of the spots' address keys.
  for (std::string& name : inputs.cacheKeys) platform::secureWipe(name.data(), name.size());
  inputs.keys.clear();
}

}  // namespace ruvo
