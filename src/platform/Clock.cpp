#include "platform/Clock.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>

namespace ruvo::platform {

void CancelHandle::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // A waker may resume a coroutine that adds or removes wakers: run from a private copy.
  auto wakers = std::move(wakers_);
  wakers_.clear();
  for (auto& entry : wakers) entry.second();
}

std::uint64_t CancelHandle::addWaker(std::function<void()> wake) {
  std::uint64_t id = nextId_++;
  wakers_.emplace_back(id, std::move(wake));
  return id;
}

void CancelHandle::removeWaker(std::uint64_t id) {
  std::erase_if(wakers_, [id](const auto& entry) { return entry.first == id; });
}

namespace {

// The suspended side of one sleep: resumed exactly once, by the timer or by the cancel handle.
struct SleepState {
  std::coroutine_handle<> waiter;
  bool finished = false;
  bool elapsed = false;
};

class SleepAwaiter {
 public:
  SleepAwaiter(std::shared_ptr<SleepState> state) : state_(std::move(state)) {}
  bool await_ready() const noexcept { return state_->finished; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
  bool await_resume() const noexcept { return state_->elapsed; }

 private:
  std::shared_ptr<SleepState> state_;
};

void finish(const std::shared_ptr<SleepState>& state, bool elapsed) {
  if (state->finished) return;
  state->finished = true;
  state->elapsed = elapsed;
  if (state->waiter) std::exchange(state->waiter, {}).resume();
}

}  // namespace

QCoro::Task<bool> Clock::sleep(Duration duration, std::shared_ptr<CancelHandle> cancel) {
  if (cancel && cancel->isCancelled()) co_return false;
  auto state = std::make_shared<SleepState>();
  std::uint64_t timerId = 0;
  std::uint64_t wakerId = 0;
  if (cancel) {
    wakerId = cancel->addWaker([this, state, &timerId] {
      stopTimer(timerId);
      finish(state, false);
    });
  }
  timerId = startTimer(duration < Duration::zero() ? Duration::zero() : duration,
                       [state] { finish(state, true); });
  // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
  SleepAwaiter awaiter(state);
  const bool elapsed = co_await awaiter;
  if (cancel && elapsed) cancel->removeWaker(wakerId);
  co_return elapsed;
}

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

struct SystemClock::Timers {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, QSocketNotifier*> running;

  // Stops the notifier, closes its descriptor and forgets it; caller holds the mutex.
  void release(std::map<std::uint64_t, QSocketNotifier*>::iterator found) {
    QSocketNotifier* notifier = found->second;
    running.erase(found);
    notifier->setEnabled(false);
    ::close(static_cast<int>(notifier->socket()));
    notifier->deleteLater();
  }
};

SystemClock::SystemClock() : timers_(std::make_unique<Timers>()) {}

SystemClock::~SystemClock() {
  std::lock_guard guard(timers_->mutex);
  while (!timers_->running.empty()) timers_->release(timers_->running.begin());
}

Clock::WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::Duration SystemClock::continuousNow() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::uint64_t SystemClock::startTimer(Duration duration, std::function<void()> fire) {
  // A timer on CLOCK_BOOTTIME keeps counting while the machine is suspended, unlike Qt's
  // monotonic timers, so a sleep that spans a suspend ends on time.
  int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    // No timer descriptor left: fall back to the event loop's own timer.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration),
                       std::move(fire));
    return 0;
  }
  itimerspec spec{};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
  spec.it_value.tv_nsec = static_cast<long>((duration - seconds).count());
  // A zero value would disarm the timer: a zero sleep fires as soon as possible.
  if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  ::timerfd_settime(fd, 0, &spec, nullptr);

  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  std::uint64_t id = 0;
  {
    std::lock_guard guard(timers_->mutex);
    id = timers_->nextId++;
    timers_->running.emplace(id, notifier);
  }
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [this, id, fire = std::move(fire)] {
                     {
                       std::lock_guard guard(timers_->mutex);
                       auto found = timers_->running.find(id);
                       if (found == timers_->running.end()) return;
                       timers_->release(found);
                     }
                     fire();
                   });
  return id;
}

void SystemClock::stopTimer(std::uint64_t id) {
  std::lock_guard guard(timers_->mutex);
  auto found = timers_->running.find(id);
  if (found != timers_->running.end()) timers_->release(found);
}

}  // namespace ruvo::platform
