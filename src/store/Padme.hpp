#pragma once

#include <cstdint>

namespace ruvo {

// Takes a length n; returns the Padmé length with a floor of 256: n up to 256 gives 256, otherwise
// n rounded up to a multiple of 2^(E - S) with E = floor(log2 n) and S = floor(log2 E) + 1, so the
// padding stays below one sixteenth of n while leaking only O(log log n) bits of it. Never throws.
std::uint64_t padme(std::uint64_t length) noexcept;

}  // namespace ruvo
