#include "groups/GroupKeys.hpp"

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

std::optional<Bytes> postQuantumPublicKey(ByteView seed) {
  try {
    return platform::MLDSA65PrivateKey(seed).publicKey();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> acceptablePostQuantumKey(ByteView key) {
  // A raw ML-DSA-65 public key is the 32-byte seed rho and the packed 10-bit coefficients of t1;
  // every bit pattern of that length decodes, so the length is the whole check.
  if (key.size() != platform::MLDSA65PrivateKey::publicKeyByteCount) return std::nullopt;
  return Bytes(key.begin(), key.end());
}

}  // namespace ruvo
