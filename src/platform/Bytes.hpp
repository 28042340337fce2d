#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ruvo {

// Plain byte strings. Key material is held in SecretBytes (crypto core) or wiped after use.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace ruvo
