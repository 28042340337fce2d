#pragma once

#include <map>

#include "platform/Clock.hpp"

namespace ruvo::platform {

// A clock for tests: time stands still until `advance` moves it, firing every sleep that falls
// due, in order, on the calling thread. Hours of schedule run in microseconds.
class VirtualClock final : public Clock {
 public:
  // Starts at the given wall time, with the continuous clock at zero.
  explicit VirtualClock(WallTime start = WallTime(std::chrono::hours(24 * 365 * 56)));

  WallTime now() const override { return wall_; }
  Duration continuousNow() const override { return continuous_; }

  // Moves both clocks forward by `duration`, firing due sleeps at their own instants.
  void advance(Duration duration);
  // Moves only the wall clock (a user setting the date); sleeps are not affected.
  void setWallTime(WallTime time) { wall_ = time; }
  // Number of sleeps waiting to fire.
  std::size_t pendingSleeps() const noexcept { return timers_.size(); }

 protected:
  std::uint64_t startTimer(Duration duration, std::function<void()> fire) override;
  void stopTimer(std::uint64_t id) override;

 private:
  struct Timer {
    std::uint64_t id;
    std::function<void()> fire;
  };
  WallTime wall_;
  Duration continuous_{0};
  std::uint64_t nextId_ = 1;
  std::multimap<Duration, Timer> timers_;
};

}  // namespace ruvo::platform
