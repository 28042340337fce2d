#include "protocol/Session.hpp"

#include <cstdio>

#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"

namespace ruvo {

std::string Session::safetyCodeFor(ByteView sessionSecret) {
  constexpr std::size_t groups = 12;
  constexpr std::size_t bytesPerGroup = 5;
  Bytes material = hkdf(sessionSecret, {}, "safety-code", groups * bytesPerGroup);
  std::string code;
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytesPerGroup; ++i) value = (value << 8) | material[g * 5 + i];
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(value % 100000));
    if (g > 0) code.push_back(' ');
    code += digits;
  }
  wipe(material);
  return code;
}

}  // namespace ruvo
