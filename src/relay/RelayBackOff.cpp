#include "relay/RelayBackOff.hpp"

#include <algorithm>

namespace ruvo {

RelayBackOff::Duration RelayBackOff::failed(Duration now) noexcept {
  // Another connection's failure already chose this round's retry: join it.
  if (now < next_) return next_;
  next_ = now + delay_;
  delay_ = std::min(delay_ * 2, kLongestDelay);
  return next_;
}

void RelayBackOff::stayedUp() noexcept {
  delay_ = kFirstDelay;
  next_ = Duration{0};
}

}  // namespace ruvo
