#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Bytes.hpp"

namespace ruvo {

// The prefix of every `hkdf` info string, so that no key of this system collides with a key
// derived elsewhere from the same secret.
inline constexpr std::string_view hkdfLabelPrefix = "Tavelo/v2/";

// Takes input key material, a salt (empty for none), a label and a length; returns that many bytes
// of HKDF-SHA256 with info = "Tavelo/v2/" + label. Throws the platform's error past 8160 bytes.
Bytes hkdf(ByteView inputKeyMaterial, ByteView salt, std::string_view label, std::size_t length);

struct ChainStep {
  Bytes messageKey;
  Bytes nextChainKey;
};
// Takes a chain key; returns its message key (HMAC of 0x01) and next chain key (HMAC of 0x02).
ChainStep chainStep(ByteView chainKey);

struct RootStep {
  Bytes rootKey;
  Bytes chainKey;
  Bytes nextHeaderKey;
  Bytes nextAddressKey;
};
// Takes the root key and the ratchet input; returns the four 32-byte keys of hkdf(input, salt =
// root key, "root", 128), in order.
RootStep rootStep(ByteView rootKey, ByteView input);

}  // namespace ruvo
