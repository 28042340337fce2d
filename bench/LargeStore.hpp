#pragma once

// The records of a large store as the store and backup benchmarks write it: chats of a contact
// with its sealed fields at their usual sizes and short sealed texts.

#include <QUuid>
#include <cstddef>
#include <cstdint>

#include "store/StoreRecords.hpp"

namespace ruvo::bench {

inline MessageRecord messageRecord(std::uint32_t serial) {
  MessageRecord m;
  m.id = QUuid::createUuid();
  m.sealedBody = Bytes(120, static_cast<std::uint8_t>(serial));  // a short text, sealed
  m.outgoing = serial % 2 == 0;
  m.date = dateFromSecondsSince1970(1.7e9 + serial * 1.25);
  m.statusRaw = "read";
  return m;
}

// Takes a message count and the serial of the next message; returns a chat of that many
// messages, the serial moved past them.
inline ContactRecord contactRecord(std::size_t messages, std::uint32_t& serial) {
  ContactRecord c;
  c.id = QUuid::createUuid();
  c.sealedName = Bytes(40, 1);
  c.createdAt = c.lastActivity = dateFromSecondsSince1970(1.7e9);
  c.stateRaw = "connected";
  c.myRelays = c.theirRelays = {"wss://relay1.example", "wss://relay2.example"};
  c.sealedRatchet = Bytes(3000, 2);
  c.sealedAddresses = Bytes(600, 3);
  for (std::size_t i = 0; i < messages; ++i) c.messages.push_back(messageRecord(serial++));
  return c;
}

}  // namespace ruvo::bench
