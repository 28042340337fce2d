#include "messenger/ListeningInputs.hpp"

#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

const ListeningInputs::Inputs* ListeningInputs::find(const QUuid& contact, const Bytes& sealedBook,
                                                     const std::optional<Bytes>& sealedRatchet,
                                                     int level,
                                                     const std::function<Inputs()>& workOut) {
  auto found = entries_.find(contact);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    if (entry.level == level && entry.sealedBook == sealedBook &&
        entry.sealedRatchet == sealedRatchet) {
      return &entry.inputs;
    }
    wipeInputs(entry.inputs);
    entries_.erase(found);
  }
  Inputs inputs;
  try {
    inputs = workOut();
  } catch (const std::exception&) {
    return nullptr;
  }
  const auto kept =
      entries_.emplace(contact, Entry{sealedBook, sealedRatchet, level, std::move(inputs)}).first;
  return &kept->second.inputs;
}

void ListeningInputs::keepOnly(const UuidSet& contacts) noexcept {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (contacts.contains(entry->first)) {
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
}

}  // namespace ruvo
