#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "files/BlobStore.hpp"
#include "platform/Bytes.hpp"
#include "platform/Clock.hpp"
#include "protocol/FilePart.hpp"

namespace ruvo {

// A blob sealed on a worker while its parts are uploaded: the worker seals into one buffer of the
// blob's whole length and tells each part once its bytes are final, in order, or that no more
// will be; the upload awaits each part on the GUI thread and reads it from where it lies. Whoever
// seals it also tells once whether the whole was sealed and recorded.
class SealingBlob {
 public:
  // A part whose bytes are final: its hash and size, and the buffer it lies in (at its index
  // times FilePart::maximumSize).
  struct Part {
    FilePart part;
    SharedBytes blob;
  };

  // Takes the sealed length. Never throws beyond allocation.
  explicit SealingBlob(std::size_t length);
  ~SealingBlob();
  SealingBlob(const SealingBlob&) = delete;
  SealingBlob& operator=(const SealingBlob&) = delete;

  // Takes nothing; returns how many parts the blob is cut into. Never throws.
  std::size_t partCount() const noexcept {
    const auto part = static_cast<std::size_t>(FilePart::maximumSize);
    return (length_ + part - 1) / part;
  }

  // Worker side. Takes nothing; makes the buffer to seal into (once) and returns it. Throws
  // std::bad_alloc.
  std::span<std::uint8_t> buffer();
  // Takes a part's index and its hash and size, once its bytes are in the buffer for good. Never
  // throws beyond allocation.
  void partSealed(std::size_t index, FilePart part);
  // Takes nothing; no part beyond those told will be sealed: who waits for one gets nothing.
  // Never throws.
  void fail() noexcept;
  // Takes whether the whole blob was sealed and recorded; tells it to `settled` (the first call
  // only). Never throws.
  void settle(bool recorded) noexcept;

  // GUI side. Takes a part's index and an optional cancel handle; returns the part once it is
  // sealed, or nothing when it never will be or the handle is cancelled first (a cancel ends
  // this wait only, not the sealing). Never throws beyond allocation.
  QCoro::Task<std::optional<Part>> part(std::size_t index,
                                        std::shared_ptr<platform::CancelHandle> cancel = {});
  // Takes nothing; returns what `settle` told, once it told it. Never throws beyond allocation.
  QCoro::Task<bool> settled();

  // Whether an upload has started from these parts (so that a later one asks the servers first);
  // GUI thread only.
  bool uploadBegun = false;

 private:
  struct Waiter {
    std::size_t index;
    std::shared_ptr<QPromise<void>> woken;
  };
  // Takes the lock's holder's word; wakes the waiters for parts up to `through` (all for
  // nothing).
  void wakeLocked(std::optional<std::size_t> through);

  std::mutex mutex_;
  const std::size_t length_;
  // Under mutex_, made by `buffer` and never zeroed: each page is first touched when it is sealed
  // into, as the plain bytes' pages are handed back, so the file is not held twice meanwhile.
  std::shared_ptr<std::uint8_t[]> bytes_;
  std::vector<FilePart> parts_;   // under mutex_, the parts told so far, in order
  bool failed_ = false;           // under mutex_
  std::vector<Waiter> waiters_;   // under mutex_
  std::optional<bool> recorded_;  // under mutex_
  QPromise<void> settled_;
};

}  // namespace ruvo
