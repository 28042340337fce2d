/*
 * Passes parts from the thread that seals them to the coroutines that await them, with the shared
 * state kept under mutex_. partSealed and fail finish the promises of the waiters they concern,
 * and part then looks at the state again to see which of them happened. The final verdict travels
 * apart from the parts, through settle and its own promise.
 */
#include "files/SealingBlob.hpp"

#include <QCoroFuture>

namespace ruvo {

SealingBlob::SealingBlob(std::size_t length) : length_(length) { settled_.start(); }

SealingBlob::~SealingBlob() {
  // Nobody waits any more (each waiter holds this), but the promises want to be finished.
  fail();
  settle(false);
}

std::span<std::uint8_t> SealingBlob::buffer() {
  const std::lock_guard lock(mutex_);
  if (!bytes_) bytes_ = std::make_shared_for_overwrite<std::uint8_t[]>(length_);
  return {bytes_.get(), length_};
}

void SealingBlob::partSealed(std::size_t index, FilePart part) {
  const std::lock_guard lock(mutex_);
  // With two parts told, only index 2 is accepted; a repeat or a gap is ignored, which keeps each
  // part at its own index.
  if (failed_ || index != parts_.size()) return;
  parts_.push_back(std::move(part));
  wakeLocked(index);
}

void SealingBlob::fail() noexcept {
  const std::lock_guard lock(mutex_);
  failed_ = true;
  wakeLocked(std::nullopt);
}

void SealingBlob::settle(bool recorded) noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (recorded_) return;
    // Stored before the promise finishes, so that whoever settled wakes finds the verdict in
    // place.
    recorded_ = recorded;
  }
  settled_.finish();
}

void SealingBlob::wakeLocked(std::optional<std::size_t> through) {
  std::erase_if(waiters_, [through](const Waiter& waiter) {
    if (through && waiter.index > *through) return false;
    waiter.woken->finish();
    return true;
  });
}

QCoro::Task<std::optional<SealingBlob::Part>> SealingBlob::part(
    std::size_t index, std::shared_ptr<platform::CancelHandle> cancel) {
  const auto ready = [this, index]() -> std::optional<Part> {
    if (index < parts_.size())
      return Part{parts_[index], SharedBytes(bytes_, {bytes_.get(), length_})};
    return std::nullopt;
  };
  QFuture<void> woken;
  std::uint64_t waker = 0;
  {
    // The check and the registration share one lock; otherwise a part sealed between them would
    // wake nobody. The lock is released before the wait.
    const std::lock_guard lock(mutex_);
    if (auto found = ready()) co_return found;
    // Tested after ready, so parts sealed before a failure are still handed out.
    if (failed_ || (cancel && cancel->isCancelled())) co_return std::nullopt;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    woken = promise->future();
    waiters_.push_back(Waiter{index, promise});
    // Called on the GUI thread by the cancel; finishing twice does nothing.
    if (cancel) waker = cancel->addWaker([promise] { promise->finish(); });
  }
  co_await woken;
  if (cancel) cancel->removeWaker(waker);
  const std::lock_guard lock(mutex_);
  if (cancel && cancel->isCancelled()) co_return std::nullopt;
  co_return ready();
}

QCoro::Task<bool> SealingBlob::settled() {
  QFuture<void> told = settled_.future();
  co_await told;
  const std::lock_guard lock(mutex_);
  co_return recorded_.value_or(false);
}

}  // namespace ruvo
