/*
 * Keeps the receiving side's picture of a numbered stream: which indices have arrived, under which
 * key, and at which pairs of index and key more may turn up. listeningSpots and lookaheadSpots
 * only read the book; recordReceived moves the window up and notes the gaps it leaves behind. All
 * three rely on candidateKeys, which works from the epochs: the span of indices each key has been
 * seen at, where an absent key stands for the base key.
 */
#include "crypto/AddressBook.hpp"

#include <algorithm>
#include <limits>

#include "crypto/Hex.hpp"
#include "crypto/JsonCoding.hpp"

namespace ruvo {

namespace {

// Held in 64 bits, like the loops over indices: a 32-bit counter would wrap to 0 after the last
// index and never end.
constexpr std::int64_t maxIndex = std::numeric_limits<std::uint32_t>::max();

}  // namespace

nlohmann::json AddressBook::Epoch::toJson() const {
  nlohmann::json o = nlohmann::json::object();
  if (key) o["key"] = coding::fromBytes(*key);
  o["lowest"] = lowest;
  o["highest"] = highest;
  return o;
}

AddressBook::Epoch AddressBook::Epoch::fromJson(const nlohmann::json& o) {
  Epoch epoch;
  epoch.key = coding::optionalBytes(o, "key");
  epoch.lowest = coding::requireInt64(o, "lowest");
  epoch.highest = coding::requireInt64(o, "highest");
  return epoch;
}

// Index 12 without a key gives "12:s", with one "12:" and the hex of its first eight bytes; s is
// no hex digit, so the two can't be confused.
std::string AddressBook::Spot::identifier() const {
  std::string id = std::to_string(index) + ":";
  if (!addressKey) return id + "s";
  std::size_t prefix = std::min<std::size_t>(8, addressKey->size());
  return id + hexString(ByteView(addressKey->data(), prefix));
}

AddressBook AddressBook::forNewSession(Bytes sendKey, Bytes receiveKey) {
  AddressBook book;
  book.sendKey = std::move(sendKey);
  book.receiveKey = std::move(receiveKey);
  // The base key's epoch starts empty, with highest below lowest, so candidateKeys offers the base
  // key from index 0 on and the current key beside it.
  book.epochs.push_back(Epoch{std::nullopt, 0, -1});
  return book;
}

// An index inside one epoch gets that key, one between two gets both. With the base key at 0 to 4
// and K at 7 to 9, index 3 gives the base key, 5 gives both, 8 gives K, and 12 gives K plus the
// current key if that is another.
std::vector<std::optional<Bytes>> AddressBook::candidateKeys(
    std::uint32_t index, const std::optional<Bytes>& currentKey) const {
  const std::int64_t i = index;
  std::vector<std::optional<Bytes>> keys;
  const std::size_t n = epochs.size();
  for (std::size_t j = 0; j < n; ++j) {
    bool afterPrevious = j == 0 || epochs[j - 1].highest < i;
    bool beforeNext = j == n - 1 || i < epochs[j + 1].lowest;
    if (afterPrevious && beforeNext) keys.push_back(epochs[j].key);
  }
  if (currentKey && (n == 0 || i > epochs.back().highest) &&
      std::find(keys.begin(), keys.end(), currentKey) == keys.end()) {
    keys.push_back(currentKey);
  }
  return keys;
}

std::vector<AddressBook::Spot> AddressBook::listeningSpots(
    const std::optional<Bytes>& currentKey) const {
  std::vector<Spot> spots = missed;
  const std::int64_t first = std::max<std::int64_t>(0, highestReceived - windowBelow);
  const std::int64_t last = std::min(highestReceived + windowAbove, maxIndex);
  for (std::int64_t i = first; i <= last; ++i) {
    auto index = static_cast<std::uint32_t>(i);
    if (received.contains(index)) continue;
    for (auto& key : candidateKeys(index, currentKey)) spots.push_back(Spot{index, std::move(key)});
  }
  return spots;
}

std::vector<AddressBook::Spot> AddressBook::lookaheadSpots(
    const std::optional<Bytes>& currentKey) const {
  std::vector<Spot> spots;
  // Begins one past the listening window, so the two ranges don't overlap; nothing up there has
  // arrived, hence no look at received.
  const std::int64_t first = highestReceived + windowAbove + 1;
  const std::int64_t last = std::min(highestReceived + windowAbove + lookahead, maxIndex);
  for (std::int64_t i = first; i <= last; ++i) {
    auto index = static_cast<std::uint32_t>(i);
    for (auto& key : candidateKeys(index, currentKey)) spots.push_back(Spot{index, std::move(key)});
  }
  return spots;
}

void AddressBook::recordReceived(std::uint32_t index, const std::optional<Bytes>& key) {
  const std::int64_t i = index;
  const std::int64_t previousCut = std::max<std::int64_t>(0, highestReceived - windowBelow);
  std::erase_if(missed, [&](const Spot& spot) { return spot.index == index; });
  // A late arrival from below the window changes nothing else: the window and the epochs
  // describe only the indices from the cut upward.
  if (i < previousCut) return;

  received.insert(index);
  highestReceived = std::max(highestReceived, i);

  auto epoch =
      std::find_if(epochs.begin(), epochs.end(), [&](const Epoch& e) { return e.key == key; });
  if (epoch != epochs.end()) {
    // An empty epoch takes the index as its start: a first arrival at 5 gives 5 to 5, where min
    // would give 0 to 5.
    epoch->lowest = epoch->highest >= 0 ? std::min(epoch->lowest, i) : i;
    epoch->highest = std::max(epoch->highest, i);
  } else {
    epochs.push_back(Epoch{key, i, i});
  }

  const std::int64_t cut = std::max<std::int64_t>(0, highestReceived - windowBelow);
  // Were windowBelow 10, a rise from 15 to 18 would move the cut from 5 to 8 and check 5, 6 and 7.
  // This has to run before received and epochs are trimmed, since both are still asked about these
  // indices.
  for (std::int64_t gap = previousCut; gap < cut; ++gap) {
    const auto gapIndex = static_cast<std::uint32_t>(gap);
    if (received.contains(gapIndex)) continue;
    for (auto& candidate : candidateKeys(gapIndex, std::nullopt)) {
      missed.push_back(Spot{gapIndex, std::move(candidate)});
    }
  }
  // New spots are added at the end, so the oldest are dropped. The limit counts spots: one index
  // with two candidate keys takes two.
  if (missed.size() > missedLimit) {
    missed.erase(missed.begin(), missed.end() - static_cast<std::ptrdiff_t>(missedLimit));
  }
  received.erase(received.begin(), received.lower_bound(static_cast<std::uint32_t>(cut)));
  // The first epoch goes once no index from the cut up could be its. At cut 8, an epoch ending at
  // 4 goes if the next starts at 7, but stays if that starts at 10, as 8 and 9 may still belong to
  // either.
  while (epochs.size() >= 2 && epochs[0].highest < cut && epochs[1].lowest <= cut) {
    epochs.erase(epochs.begin());
  }
}

nlohmann::json AddressBook::toJson() const {
  nlohmann::json o = nlohmann::json::object();
  o["v"] = formatVersion;
  o["sendKey"] = coding::fromBytes(sendKey);
  o["receiveKey"] = coding::fromBytes(receiveKey);
  o["nextSend"] = nextSend;
  o["highestReceived"] = highestReceived;
  o["received"] = nlohmann::json(std::vector<std::uint32_t>(received.begin(), received.end()));
  nlohmann::json list = nlohmann::json::array();
  for (const Epoch& epoch : epochs) list.push_back(epoch.toJson());
  o["epochs"] = std::move(list);
  if (!missed.empty()) {
    nlohmann::json spots = nlohmann::json::array();
    for (const Spot& spot : missed) {
      nlohmann::json entry = nlohmann::json::object();
      entry["index"] = spot.index;
      if (spot.addressKey) entry["key"] = coding::fromBytes(*spot.addressKey);
      spots.push_back(std::move(entry));
    }
    o["missed"] = std::move(spots);
  }
  return o;
}

AddressBook AddressBook::fromJson(const nlohmann::json& o) {
  AddressBook book;
  book.sendKey = coding::requireBytes(o, "sendKey");
  book.receiveKey = coding::requireBytes(o, "receiveKey");
  book.nextSend = coding::requireUInt32(o, "nextSend");
  book.highestReceived = coding::requireInt64(o, "highestReceived");
  const nlohmann::json& received = coding::require(o, "received");
  if (!received.is_array()) throw DecodingError("expected an array of indices");
  for (const nlohmann::json& index : received) book.received.insert(coding::toUInt32(index));
  if (const nlohmann::json* epochs = coding::optional(o, "epochs")) {
    if (!epochs->is_array()) throw DecodingError("expected an array of epochs");
    for (const nlohmann::json& epoch : *epochs) book.epochs.push_back(Epoch::fromJson(epoch));
  } else {
    // A book stored before epochs existed: everything arrived under the base key.
    book.epochs.push_back(Epoch{std::nullopt, 0, book.highestReceived});
  }
  if (const nlohmann::json* missed = coding::optional(o, "missed")) {
    if (!missed->is_array()) throw DecodingError("expected an array of missed spots");
    for (const nlohmann::json& entry : *missed) {
      Spot spot;
      spot.index = coding::requireUInt32(entry, "index");
      spot.addressKey = coding::optionalBytes(entry, "key");
      book.missed.push_back(std::move(spot));
    }
  }
  // The stored v isn't read; the next toJson writes 1, with epochs, whichever form was loaded.
  book.formatVersion = 1;
  return book;
}

}  // namespace ruvo
