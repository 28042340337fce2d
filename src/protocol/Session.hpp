#pragma once

#include <string>

#include "crypto/AddressBook.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// One side's result of the invitation handshake: the started ratchet, the safety code both
// sides share, and this side's mailbox address book.
struct Session {
  DoubleRatchet ratchet;
  std::string safetyCode;  // twelve groups of five digits, single spaces between
  AddressBook addresses;

  // Takes the session secret; returns its safety code: twelve five-digit groups, each a 40-bit
  // big-endian slice of hkdf(secret, "safety-code", 60) modulo 100000. Throws the platform's error.
  static std::string safetyCodeFor(ByteView sessionSecret);
};

}  // namespace ruvo
