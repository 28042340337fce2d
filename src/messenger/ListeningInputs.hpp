#pragma once

#include <QUuid>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/AddressBook.hpp"
#include "platform/Bytes.hpp"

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
  };

  // Takes a contact's id, its sealed book and ratchet (if any) and their common feature level,
  // and a function working the inputs out from them; returns the kept inputs when they came from
  // the same boxes and level, else the worked-out ones, kept in their place. Returns nullptr, and
  // forgets the contact, when working them out throws.
  const Inputs* find(const QUuid& contact, const Bytes& sealedBook,
                     const std::optional<Bytes>& sealedRatchet, int level,
                     const std::function<Inputs()>& workOut);
  // Takes the ids of the contacts still listened for; forgets every other. Never throws.
  void keepOnly(const UuidSet& contacts) noexcept;
  // Takes nothing; forgets every contact. Never throws.
  void clear() noexcept;

  ListeningInputs() = default;
  ListeningInputs(const ListeningInputs&) = delete;
  ListeningInputs& operator=(const ListeningInputs&) = delete;
  ~ListeningInputs();

 private:
  struct Entry {
    Bytes sealedBook;
    std::optional<Bytes> sealedRatchet;
    int level = 0;
    Inputs inputs;
  };
  static void wipeInputs(Inputs& inputs) noexcept;

  std::map<QUuid, Entry, ByUuidFields> entries_;
};

}  // namespace ruvo
