#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// Every random choice of the relay network: wire subscription ids, decoy keys, proxy passwords,
// start delays and shuffles. The system instance draws from the secure generator; tests pass a
// seeded or scripted one so that plans and scans can be checked exactly.
class RelayRandom {
 public:
  virtual ~RelayRandom() = default;

  // Takes a count; returns that many random bytes. Never throws.
  virtual Bytes bytes(std::size_t count);
  // Takes two bounds (low <= high); returns a real number uniform in [low, high], both included.
  virtual double uniform(double low, double high);
  // Takes a positive bound; returns an integer uniform in [0, bound). Never throws.
  virtual std::size_t below(std::size_t bound);

  // Takes a list; permutes it uniformly in place (Fisher-Yates over `below`).
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[below(i)]);
    }
  }

  // Takes nothing; returns the process-wide instance over the secure generator.
  static RelayRandom& system();
};

}  // namespace ruvo
