#include "store/Padme.hpp"

#include <bit>

namespace ruvo {

std::uint64_t padme(std::uint64_t length) noexcept {
  if (length <= 256) return 256;
  const int exponent = std::bit_width(length) - 1;                       // floor(log2 n)
  const int sizeBits = std::bit_width(static_cast<unsigned>(exponent));  // floor(log2 E) + 1
  const std::uint64_t mask = (std::uint64_t{1} << (exponent - sizeBits)) - 1;
  return (length + mask) & ~mask;
}

}  // namespace ruvo
