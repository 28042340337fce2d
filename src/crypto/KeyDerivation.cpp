#include "crypto/KeyDerivation.hpp"

#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

Bytes hkdf(ByteView inputKeyMaterial, ByteView salt, std::string_view label, std::size_t length) {
  Bytes info(hkdfLabelPrefix.begin(), hkdfLabelPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  return platform::HKDFSHA256::deriveKey(inputKeyMaterial, salt, info, length);
}

ChainStep chainStep(ByteView chainKey) {
  static constexpr std::uint8_t messageByte[] = {0x01};
  static constexpr std::uint8_t chainByte[] = {0x02};
  return ChainStep{platform::HMACSHA256::authenticationCode(messageByte, chainKey),
                   platform::HMACSHA256::authenticationCode(chainByte, chainKey)};
}

RootStep rootStep(ByteView rootKey, ByteView input) {
  Bytes k = hkdf(input, rootKey, "root", 128);
  auto part = [&](std::size_t i) {
    return Bytes(k.begin() + static_cast<std::ptrdiff_t>(32 * i),
                 k.begin() + static_cast<std::ptrdiff_t>(32 * (i + 1)));
  };
  RootStep step{part(0), part(1), part(2), part(3)};
  wipe(k);
  return step;
}

}  // namespace ruvo
