#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "relay/RelaySocket.hpp"

namespace ruvo::relay_detail {

// Takes a coroutine handle; resumes it from the event loop, never inside the caller. Resuming
// later keeps a continuation from running in the middle of whoever completed it.
void resumeLater(std::coroutine_handle<> handle);

// A one-shot result: the first `resolve` wins and wakes the one waiter from the event loop.
template <typename T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // Takes the value; returns false when the result had already been given.
  bool resolve(T value) {
    if (state_->value) return false;
    state_->value = std::move(value);
    if (state_->waiter) resumeLater(std::exchange(state_->waiter, {}));
    return true;
  }

  // Takes nothing; returns the awaiter of the result. Keep it in a named variable before
  // co_await: g++ 12 destroys temporaries of a co_await expression twice.
  auto wait() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
      T await_resume() { return *state->value; }
    };
    return Awaiter{state_};
  }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_;
};

// The first caller of `claim` wins; shared between a pong and the wait that expects it.
class ResumeOnce {
 public:
  // Takes nothing; returns true only for the first caller.
  bool claim() {
    std::lock_guard guard(lock_);
    return !std::exchange(claimed_, true);
  }

 private:
  std::mutex lock_;
  bool claimed_ = false;
};

// The events of one socket attempt, queued for the connection loop. A pong also claims the
// keepalive's pending ResumeOnce, if any.
class SocketInbox {
 public:
  // Takes an event; queues it and wakes the waiting loop from the event loop.
  void push(RelaySocket::Event event) {
    if (event.type == RelaySocket::Event::Type::pong && pongClaim) pongClaim->claim();
    queue_.push_back(std::move(event));
    if (waiter_ && !scheduled_) {
      scheduled_ = true;
      resumeLater(waiter_);
    }
  }

  // Returns the awaiter of the next event (name it before co_await, as above).
  auto next() {
    struct Awaiter {
      SocketInbox* inbox;
      bool await_ready() const noexcept { return !inbox->queue_.empty(); }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { inbox->waiter_ = waiter; }
      RelaySocket::Event await_resume() {
        inbox->waiter_ = {};
        inbox->scheduled_ = false;
        RelaySocket::Event event = std::move(inbox->queue_.front());
        inbox->queue_.pop_front();
        return event;
      }
    };
    return Awaiter{this};
  }

  std::shared_ptr<ResumeOnce> pongClaim;

 private:
  std::deque<RelaySocket::Event> queue_;
  std::coroutine_handle<> waiter_;
  bool scheduled_ = false;
};

}  // namespace ruvo::relay_detail
