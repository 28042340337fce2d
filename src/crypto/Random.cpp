#include "crypto/Random.hpp"

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  if (count > 0) platform::secureRandom(out);
  return out;
}

}  // namespace ruvo
