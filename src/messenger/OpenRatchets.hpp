#pragma once

#include <QUuid>
#include <cstdint>
#include <map>

#include "crypto/DoubleRatchet.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// The decoded ratchet states of the conversations in use, so that a busy conversation's state is
// not unsealed and parsed again for every message, and the key objects it has made stay with it.
// Each state is kept with the sealed box it was read from or stored as, and is used only while
// the contact's stored box is still that very box: a rollback or any other change of the stored
// state goes past it. A bounded number of conversations is kept; a state that leaves is wiped.
class OpenRatchets {
 public:
  static constexpr std::size_t capacity = 16;

  // Takes a contact's id and its stored sealed box; returns a copy of the decoded state, from
  // memory when the box is the kept one, else unsealed. Throws what unsealing throws.
  DoubleRatchet open(const QUuid& contact, const Bytes& sealed);
  // Takes a contact's id, the sealed box just stored for it and the state that box holds; keeps
  // them, letting the least recently used conversation go when full. Never throws beyond
  // allocation.
  void keep(const QUuid& contact, Bytes sealed, DoubleRatchet state);
  // Takes nothing; forgets every state. Never throws.
  void clear() noexcept;

 private:
  struct Entry {
    Bytes sealed;
    DoubleRatchet state;
    std::uint64_t lastUse = 0;
  };
  std::map<QUuid, Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace ruvo
