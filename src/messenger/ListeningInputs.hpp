#pragma once

#include <QUuid>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "crypto/SchnorrKey.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// Orders ids by their fields, without the variant check of QUuid's own order: for the sets and
// maps of contacts that planning fills and searches for every contact at every send, where the
// order itself is never seen.
struct ByUuidFields {
  bool operator()(const QUuid& a, const QUuid& b) const noexcept {
    if (a.data1 != b.data1) return a.data1 < b.data1;
    if (a.data2 != b.data2) return a.data2 < b.data2;
    if (a.data3 != b.data3) return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
  }
};
using UuidSet = std::set<QUuid, ByUuidFields>;

// The owner of a pairwise mailbox that is listened for.
struct MailboxOwner {
  QUuid contact;
  std::optional<std::uint32_t> index;
  std::optional<Bytes> addressKey;
};

// What the listening of each contact is planned from, kept between plannings. Planning runs at
// every send and covers every contact, and unsealing and parsing every contact's book and ratchet
// each time made a send cost more with every chat. Each contact's inputs are kept with the very
// sealed boxes and feature level they were worked out from, and are used only while the contact
// still stores exactly those boxes at that level: any change, a rollback included, works them out
// anew, so they can never be older than what the contact holds. Keys are wiped as entries go.
class ListeningInputs {
 public:
  struct Inputs {
    Bytes receiveKey;                      // the book's base key, for spots without a key
    std::int64_t highestReceived = -1;     // the book's highest received index
    std::vector<AddressBook::Spot> spots;  // the mailboxes listened on
    // The key cache's name of each spot, made by the first planning that uses these inputs and
    // kept with them.
    mutable std::vector<std::string> cacheKeys;
    // The hex mailbox of each spot as the last planning made it from the cached key; used again
    // only while the cache still holds a key with that very public key.
    mutable std::vector<std::string> mailboxes;
    // Where the planning that last went through these inputs found each spot's key in the key
    // cache and its route in the routing map, and the key it found: the very next planning takes
    // them from there instead of looking every spot up again, while each entry still holds that
    // very key. Entries leave those maps only through a planning's sweep, which keeps what that
    // planning went through; so they are used only by the planning right after the one that
    // recorded them (`plannedIn`).
    mutable std::uint64_t plannedIn = 0;
    mutable std::vector<std::pair<const std::string, SchnorrKey>*> keyEntries;
    mutable std::vector<SchnorrKey> keys;
    mutable std::vector<std::pair<const std::string, MailboxOwner>*> routes;
  };

  // Takes a contact's id, its sealed book and ratchet (if any) and their common feature level,
  // and a function working the inputs out from them; returns the kept inputs when they came from
  // the same boxes (told apart by their marks) and level, else the worked-out ones, kept in their
  // place. Returns nullptr, and forgets the contact, when working them out throws.
  const Inputs* find(const QUuid& contact, const Bytes& sealedBook,
                     const std::optional<Bytes>& sealedRatchet, int level,
                     const std::function<Inputs()>& workOut);
  // Takes the ids of the contacts still listened for, sorted by ByUuidFields; forgets every
  // other. Never throws.
  void keepOnly(const std::vector<QUuid>& contacts) noexcept;
  // Takes nothing; forgets every contact. Never throws.
  void clear() noexcept;

  ListeningInputs() = default;
  ListeningInputs(const ListeningInputs&) = delete;
  ListeningInputs& operator=(const ListeningInputs&) = delete;
  ~ListeningInputs();

 private:
  // What tells one sealed box from another: its length, its nonce (its first bytes) and its
  // authentication tag (its last ones). Boxes are sealed under random nonces and the tag
  // authenticates every byte between, so boxes that agree on these hold the same bytes, short of
  // a forged tag. Comparing only these keeps a planning from reading every contact's whole book
  // and ratchet (kilobytes with the post-quantum keys) at every send.
  struct BoxMark {
    static constexpr std::size_t nonceSize = platform::ChaChaPoly::nonceByteCount;
    static constexpr std::size_t tagSize = platform::ChaChaPoly::tagByteCount;
    std::size_t size = 0;
    std::array<std::uint8_t, nonceSize + tagSize> ends{};  // a shorter box whole
    // Takes a sealed box; returns its mark. Never throws.
    static BoxMark of(const Bytes& box) noexcept;
    bool operator==(const BoxMark&) const = default;
  };
  struct Entry {
    BoxMark sealedBook;
    std::optional<BoxMark> sealedRatchet;
    int level = 0;
    Inputs inputs;
  };
  static void wipeInputs(Inputs& inputs) noexcept;

  std::map<QUuid, Entry, ByUuidFields> entries_;
};

}  // namespace ruvo
