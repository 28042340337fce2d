#pragma once

#include <chrono>

#include "platform/Clock.hpp"

namespace ruvo {

// How long one relay is left alone after it failed: 2, 4, 8, ... 120 s between attempts. Every
// connection to the relay shares one, so a relay that keeps failing or dropping connections is
// retried ever more slowly whichever connection meets it, also one the pool makes anew. Only an
// open that stayed up for a while starts the sequence again. Times are on the continuous clock.
class RelayBackOff {
 public:
  using Duration = platform::Clock::Duration;
  static constexpr Duration kFirstDelay = std::chrono::seconds(2);
  static constexpr Duration kLongestDelay = std::chrono::seconds(120);
  // An open shorter than this proves nothing: a relay that accepts and drops within seconds is
  // treated like one that refuses. Two keepalive rounds.
  static constexpr Duration kSteadyAfter = std::chrono::seconds(60);

  // Takes the time of a failure; returns when the next attempt may start. The first failure of a
  // round sets that moment and doubles the delay; failures of other connections before that
  // moment wait for the same moment and double nothing.
  Duration failed(Duration now) noexcept;
  // Takes nothing; an open stayed up for kSteadyAfter: the next failure waits kFirstDelay again.
  void stayedUp() noexcept;
  // Takes a time; returns whether the record holds nothing a new connection must wait for.
  bool isResting(Duration now) const noexcept { return delay_ == kFirstDelay && next_ <= now; }

  // The moment before which no new attempt starts.
  Duration nextAttempt() const noexcept { return next_; }
  // The wait that the next failure sets.
  Duration delay() const noexcept { return delay_; }

 private:
  Duration delay_ = kFirstDelay;
  Duration next_{0};
};

}  // namespace ruvo
