#include "platform/TaskHandle.hpp"

#include <utility>

namespace ruvo::platform {

QCoro::Task<> TaskHandle::run(Body body, std::shared_ptr<State> state) {
  try {
    // `body` lives in this frame until the inner task ends. Named before co_await: g++ 12 can
    // destroy a temporary task of a co_await expression twice when it is resumed by a cancel.
    QCoro::Task<> inner = body(state->cancel);
    co_await inner;
  } catch (...) {
    // Nobody awaits a task of its own: a failure ends it like a return, and the handle must
    // still say so.
  }
  state->finished = true;
}

TaskHandle TaskHandle::start(Body body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<State>();
  // Dropping the returned task does not stop the coroutine: it runs on and frees itself.
  run(std::move(body), handle.state_);
  return handle;
}

namespace {

QCoro::Task<> repeatEvery(Clock* clock, Clock::Duration period, std::function<void()> work,
                          std::shared_ptr<CancelHandle> cancel) {
  while (!cancel->isCancelled()) {
    QCoro::Task<bool> sleeping = clock->sleep(period, cancel);
    const bool elapsed = co_await sleeping;
    // Cancelled while asleep: end here. Doing the work once more after a stop would count a
    // failed delivery for every waiting message and reach for relays that were just closed.
    if (!elapsed || cancel->isCancelled()) co_return;
    work();
  }
}

}  // namespace

TaskHandle TaskHandle::repeating(Clock& clock, Clock::Duration period, std::function<void()> work) {
  return start([clock = &clock, period,
                work = std::move(work)](std::shared_ptr<CancelHandle> cancel) -> QCoro::Task<> {
    return repeatEvery(clock, period, work, std::move(cancel));
  });
}

void TaskHandle::cancel() const {
  if (state_) state_->cancel->cancel();
}

}  // namespace ruvo::platform
