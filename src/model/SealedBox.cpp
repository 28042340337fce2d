#include "model/SealedBox.hpp"

#include "model/StorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

Bytes SealedBox::seal(ByteView plaintext) {
  const platform::SymmetricKey key = StorageKey::get();
  return platform::ChaChaPoly::seal(plaintext, key.bytes());
}

Bytes SealedBox::sealText(const std::string& text) {
  return seal(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes SealedBox::open(ByteView box) {
  // The size is refused before the vault is asked, so a damaged field never prompts for a key.
  if (box.size() < minimumSize) {
    throw platform::PlatformCryptoError(platform::PlatformCryptoError::Kind::invalidParameter,
                                        "sealed box shorter than 28 bytes");
  }
  const platform::SymmetricKey key = StorageKey::get();
  return platform::ChaChaPoly::open(box, key.bytes());
}

std::string SealedBox::openText(ByteView box) { return repairUtf8(open(box)); }

std::string repairUtf8(ByteView bytes) {
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one maximal subpart and
    // gives one replacement, and the byte that broke it is read again on its own.
    std::size_t taken = 1;
    while (taken < length && i + taken < n) {
      const std::uint8_t next = bytes[i + taken];
      const std::uint8_t lo = taken == 1 ? low : 0x80;
      const std::uint8_t hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      out += replacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace ruvo
