#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QCoroTask>

namespace ruvo::platform {

// Wakes the sleeps it was given to: a cancelled long-lived task ends without doing its work.
// Used on the thread that runs the sleeping coroutines.
class CancelHandle {
 public:
  // Cancels every pending and future sleep that uses this handle.
  void cancel();
  bool isCancelled() const noexcept { return cancelled_; }

  // Runs `wake` once when the handle is cancelled; returns an id for `removeWaker`.
  std::uint64_t addWaker(std::function<void()> wake);
  void removeWaker(std::uint64_t id);

 private:
  bool cancelled_ = false;
  std::uint64_t nextId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers_;
};

// Where everything that waits gets its time: the wall clock, a continuous clock that keeps
// counting while the machine sleeps, and sleeps on that continuous clock that a CancelHandle
// can end early. Tests replace it with VirtualClock.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  // The current wall-clock time.
  virtual WallTime now() const = 0;
  // Time on the continuous clock (boot time, including suspended time).
  virtual Duration continuousNow() const = 0;

  // Suspends the calling coroutine for `duration` on the continuous clock. Returns true when the
  // time elapsed, false when `cancel` fired first (or had already fired). Never throws.
  QCoro::Task<bool> sleep(Duration duration, std::shared_ptr<CancelHandle> cancel = {});

  // The process-wide real clock.
  static Clock& system();

 protected:
  // Calls `fire` once, on the clock's thread, after `duration`; returns an id for `stopTimer`.
  virtual std::uint64_t startTimer(Duration duration, std::function<void()> fire) = 0;
  // Forgets a timer that has not fired; an unknown id does nothing.
  virtual void stopTimer(std::uint64_t id) = 0;
};

// The real clock: wall time from the system, continuous time from CLOCK_BOOTTIME, timers from
// the Qt event loop of the calling thread.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  WallTime now() const override;
  Duration continuousNow() const override;

 protected:
  std::uint64_t startTimer(Duration duration, std::function<void()> fire) override;
  void stopTimer(std::uint64_t id) override;

 private:
  struct Timers;
  std::unique_ptr<Timers> timers_;
};

}  // namespace ruvo::platform
