#pragma once

#include <optional>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes a 32-byte ML-DSA-65 seed; returns the raw 1952-byte public key, or nothing when the seed
// does not make a key. Never throws.
std::optional<Bytes> postQuantumPublicKey(ByteView seed);

// Takes a received ML-DSA-65 public key; returns it when it is a raw 1952-byte key, else nothing.
// Never throws.
std::optional<Bytes> acceptablePostQuantumKey(ByteView key);

}  // namespace ruvo
