#pragma once

#include <functional>
#include <memory>

#include <QCoroTask>

#include "platform/Clock.hpp"

namespace ruvo::platform {

// The handle of one long-lived coroutine that runs on its own (nobody awaits it): it can be
// cancelled, which wakes the task's sleeps on this handle, and it tells whether the task has
// ended. Copies share the task. Used on the thread that runs the task.
class TaskHandle {
 public:
  using Body = std::function<QCoro::Task<>(std::shared_ptr<CancelHandle>)>;

  // An empty handle: no task, nothing to cancel, counts as finished.
  TaskHandle() = default;

  // Takes the task's body; starts it at once with a fresh cancel handle (it runs up to its first
  // suspension before this returns) and returns its handle. The body is kept alive until the
  // task ends, so a coroutine lambda's captures stay valid. An exception that escapes the body
  // ends the task (nobody awaits it to receive one). Never throws beyond allocation.
  static TaskHandle start(Body body);

  // Takes a clock, a period and the work; starts a task that sleeps for the period on the
  // continuous clock and then does the work, over and over, the first work one full period after
  // the start. A task cancelled during its sleep ends without doing the work again. The work
  // must not throw.
  static TaskHandle repeating(Clock& clock, Clock::Duration period, std::function<void()> work);

  // Takes nothing; requests cancellation: wakes the task's sleeps on its handle. Idempotent.
  void cancel() const;
  bool isCancelled() const noexcept { return state_ && state_->cancel->isCancelled(); }
  bool isFinished() const noexcept { return !state_ || state_->finished; }
  // The handle the task's sleeps should use; null for an empty handle.
  std::shared_ptr<CancelHandle> cancelHandle() const { return state_ ? state_->cancel : nullptr; }

  // Same task.
  bool operator==(const TaskHandle& other) const noexcept { return state_ == other.state_; }

 private:
  struct State {
    std::shared_ptr<CancelHandle> cancel = std::make_shared<CancelHandle>();
    bool finished = false;
  };
  static QCoro::Task<> run(Body body, std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace ruvo::platform
