#include "relay/RelayRandom.hpp"

#include <cstdint>
#include <limits>

#include "crypto/Random.hpp"

namespace ruvo {

namespace {

std::uint64_t random64() {
  const Bytes raw = randomBytes(8);
  std::uint64_t value = 0;
  for (std::uint8_t byte : raw) value = (value << 8) | byte;
  return value;
}

}  // namespace

Bytes RelayRandom::bytes(std::size_t count) { return randomBytes(count); }

double RelayRandom::uniform(double low, double high) {
  // 53 random bits spread over [0, 1] with both ends reachable.
  constexpr std::uint64_t kTop = (std::uint64_t{1} << 53) - 1;
  const double fraction = static_cast<double>(random64() >> 11) / static_cast<double>(kTop);
  return low + (high - low) * fraction;
}

std::size_t RelayRandom::below(std::size_t bound) {
  if (bound <= 1) return 0;
  // Rejection sampling keeps every value equally likely.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  for (;;) {
    const std::uint64_t value = random64();
    if (value < limit) return static_cast<std::size_t>(value % bound);
  }
}

RelayRandom& RelayRandom::system() {
  static RelayRandom instance;
  return instance;
}

}  // namespace ruvo
