// The two transfer loops of a file: uploading its parts until enough servers hold them, and
// downloading the parts still missing on this device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QFuture>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "files/FileTransfer.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo::FileTransfer {

namespace fs = std::filesystem;

namespace {

// Takes a server's done parts and a part count; returns the smallest index from `from` on that
// is not done, or nothing.
std::optional<std::int64_t> nextMissing(const std::set<std::int64_t>* done, std::int64_t from,
                                        std::int64_t count) {
  for (std::int64_t index = from; index < count; ++index) {
    if (!done || !done->contains(index)) return index;
  }
  return std::nullopt;
}

// While it lives, a cancel of the handle (if any) ends the store's requests in flight.
class CancelsRequests {
 public:
  CancelsRequests(std::shared_ptr<platform::CancelHandle> cancel, BlobStore& store)
      : cancel_(std::move(cancel)) {
    if (cancel_) waker_ = cancel_->addWaker([&store] { store.cancelRequests(); });
  }
  ~CancelsRequests() {
    if (cancel_) cancel_->removeWaker(waker_);
  }
  CancelsRequests(const CancelsRequests&) = delete;
  CancelsRequests& operator=(const CancelsRequests&) = delete;

  bool cancelled() const noexcept { return cancel_ && cancel_->isCancelled(); }

 private:
  std::shared_ptr<platform::CancelHandle> cancel_;
  std::uint64_t waker_ = 0;
};

// Takes a message and a part index; returns the length of that part file, or -1 when there is
// none (or it cannot be looked at).
std::int64_t partFileSize(const QUuid& message, std::int64_t index) {
  try {
    struct stat info {};
    if (::stat(partURL(message, index).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
  } catch (...) {
    return -1;
  }
}

// Takes a message, a part index and the slice its bytes go to; fills the slice from the part
// file, which must be exactly that long. Returns whether it did.
bool readPartInto(const QUuid& message, std::int64_t index, std::span<std::uint8_t> slice) {
  try {
    const int fd = ::open(partURL(message, index).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    bool good = true;
    while (filled < slice.size()) {
      const ssize_t got = ::read(fd, slice.data() + filled, slice.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        good = false;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    if (good && ::read(fd, &extra, 1) != 0) good = false;
    ::close(fd);
    return good;
  } catch (...) {
    return false;
  }
}

// The part files a download writes on its worker, and what it tells of each part in place (which
// may write too). A cancel waits for the step in hand and lets none start after it, so that
// nothing is written once the cancel has returned.
struct PartWrites {
  std::mutex writing;
  bool cancelled = false;  // under `writing`
  std::atomic<bool> failed = false;

  void write(const fs::path& path, ByteView bytes) {
    const std::lock_guard lock(writing);
    if (cancelled) return;
    try {
      writeFileAtomically(path, bytes, 0600);
    } catch (...) {
    }
  }
  void tell(const JoinedFile::Arrived& arrived, const JoinedFile& joined, std::size_t through) {
    if (!arrived || failed) return;
    const std::lock_guard lock(writing);
    if (!cancelled) arrived(joined.bytes(), through);
  }
  void cancel() {
    const std::lock_guard lock(writing);
    cancelled = true;
  }
};

// While it lives, a cancel of the handle (if any) ends the part writes.
class WritesEndWith {
 public:
  WritesEndWith(std::shared_ptr<platform::CancelHandle> cancel, std::shared_ptr<PartWrites> writes)
      : cancel_(std::move(cancel)) {
    if (!cancel_) return;
    if (cancel_->isCancelled()) writes->cancel();
    waker_ = cancel_->addWaker([writes = std::move(writes)] { writes->cancel(); });
  }
  ~WritesEndWith() {
    if (cancel_) cancel_->removeWaker(waker_);
  }
  WritesEndWith(const WritesEndWith&) = delete;
  WritesEndWith& operator=(const WritesEndWith&) = delete;

 private:
  std::shared_ptr<platform::CancelHandle> cancel_;
  std::uint64_t waker_ = 0;
};

}  // namespace

QCoro::Task<UploadProgress> uploadParts(Bytes blob, std::vector<FilePart> parts,
                                        std::vector<std::string> servers, std::size_t copies,
                                        UploadProgress progress, BlobStore& store, SchnorrKey key,
                                        std::function<void(const UploadProgress&)> saveProgress,
                                        BlobStore::Progress reportProgress,
                                        std::shared_ptr<platform::CancelHandle> cancel,
                                        EarlierAttempts earlier) {
  // Each request reads its part from where it lies in the one blob, and keeps it alive.
  const auto shared = std::make_shared<const Bytes>(std::move(blob));
  const auto count = static_cast<std::int64_t>(parts.size());
  ReadyPart ready = [shared, parts = std::move(parts)](
                        std::int64_t index) -> QCoro::Task<std::optional<SealingBlob::Part>> {
    co_return SealingBlob::Part{parts[static_cast<std::size_t>(index)], shared};
  };
  QCoro::Task<UploadProgress> sending = uploadParts(
      count, std::move(ready), std::move(servers), copies, std::move(progress), store,
      std::move(key), std::move(saveProgress), std::move(reportProgress), std::move(cancel),
      earlier);
  co_return co_await sending;
}

QCoro::Task<UploadProgress> uploadParts(std::int64_t count, ReadyPart ready,
                                        std::vector<std::string> servers, std::size_t copies,
                                        UploadProgress progress, BlobStore& store, SchnorrKey key,
                                        std::function<void(const UploadProgress&)> saveProgress,
                                        BlobStore::Progress reportProgress,
                                        std::shared_ptr<platform::CancelHandle> cancel,
                                        EarlierAttempts earlier) {
  const CancelsRequests cancelling(std::move(cancel), store);
  const double total = static_cast<double>(count) * static_cast<double>(copies);
  const auto report = [&reportProgress, total](double units) {
    if (reportProgress) reportProgress(total > 0 ? std::min(units / total, 1.0) : 1.0);
  };
  const auto save = [&] {
    if (saveProgress) saveProgress(progress);
  };

  for (const std::string& server : uploadOrder(std::move(servers), progress)) {
    if (progress.complete.size() >= copies ||
        std::find(progress.complete.begin(), progress.complete.end(), server) !=
            progress.complete.end()) {
      continue;
    }
    const auto doneOf = [&progress, &server]() -> const std::set<std::int64_t>* {
      const auto found = progress.done.find(server);
      return found == progress.done.end() ? nullptr : &found->second;
    };
    std::optional<std::int64_t> index = nextMissing(doneOf(), 0, count);
    bool abandoned = false;
    while (index) {
      if (cancelling.cancelled()) co_return progress;
      const std::int64_t i = *index;
      QCoro::Task<std::optional<SealingBlob::Part>> readying = ready(i);
      const std::optional<SealingBlob::Part> readyPart = co_await readying;
      // A part that is never sealed fails every server alike: nobody is asked for anything more.
      if (cancelling.cancelled() || !readyPart) co_return progress;
      const FilePart& part = readyPart->part;
      // Each request reads its part from where it lies in the one blob, and keeps it alive.
      const SharedBytes& shared = readyPart->blob;
      const std::set<std::int64_t>* done = doneOf();
      const double units =
          static_cast<double>(progress.complete.size()) * static_cast<double>(count) +
          static_cast<double>(done ? done->size() : 0);

      // Only a part that an earlier attempt may have sent can be on the server already: asking
      // for any other costs a round trip before every part and always answers no.
      bool held = false;
      if (earlier == EarlierAttempts::possible) {
        QCoro::Task<bool> asking = store.hasBlob(part.sha256, server);
        held = co_await asking;
        if (cancelling.cancelled()) co_return progress;
      }
      if (!held) {
        // A part list that reaches past the blob is a failed upload on this server; nothing is
        // read outside the blob.
        const std::int64_t begin = i * uploadPartSize;
        const auto size = static_cast<std::int64_t>(shared.bytes.size());
        if (begin >= size) {
          abandoned = true;
          break;
        }
        const std::int64_t end = std::min(begin + uploadPartSize, size);
        // The fraction of this request is reported against the units counted when it began;
        // it may be called from the store's own thread and touches only copies.
        BlobStore::Progress requestProgress = [reportProgress, units, total](double fraction) {
          if (reportProgress) {
            reportProgress(total > 0 ? std::min((units + fraction) / total, 1.0) : 1.0);
          }
        };
        try {
          QCoro::Task<std::string> sending = store.uploadSlice(
              shared, static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin),
              part.sha256, server, key, std::move(requestProgress));
          co_await sending;
        } catch (...) {
          abandoned = true;
        }
        // Whether the server kept the part is not known: the next attempt asks it first.
        if (cancelling.cancelled()) co_return progress;
        if (abandoned) break;
      }
      progress.done[server].insert(i);
      save();
      report(units + 1);
      index = nextMissing(doneOf(), i + 1, count);
    }
    if (abandoned) continue;
    progress.complete.push_back(server);
    save();
  }
  co_return progress;
}

QCoro::Task<std::shared_ptr<JoinedFile>> downloadParts(
    QUuid message, std::vector<FilePart> parts, std::vector<std::string> servers,
    BlobStore& store, BlobStore::Progress progress, std::shared_ptr<platform::CancelHandle> cancel,
    JoinedFile::Arrived arrived) {
  const CancelsRequests cancelling(cancel, store);
  const auto writes = std::make_shared<PartWrites>();
  const WritesEndWith ending(cancel, writes);
  std::int64_t total = 0;
  for (const FilePart& part : parts) {
    if (part.size < 0) co_return std::shared_ptr<JoinedFile>();
    total += part.size;
  }
  try {
    makeFilesDirectory();
  } catch (...) {
    co_return std::shared_ptr<JoinedFile>();
  }
  const auto joined = std::make_shared<JoinedFile>(static_cast<std::size_t>(total));
  // What the worker does with each part, one part after the other, in their order.
  QFuture<void> worker = QtFuture::makeReadyFuture();
  const auto onWorker = [&worker](std::function<void()> job) {
    worker = worker.then(QtFuture::Launch::Async, [job = std::move(job)] {
      try {
        job();
      } catch (...) {
        // Each step catches what it can fail at; nothing may stop the steps after it.
      }
      platform::releaseThreadState();
    });
  };

  std::vector<bool> onDisk(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    onDisk[i] = partFileSize(message, static_cast<std::int64_t>(i)) == parts[i].size;
  }
  std::size_t offset = 0;
  std::vector<bool> present = onDisk;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (cancelling.cancelled()) co_return std::shared_ptr<JoinedFile>();
    const auto index = static_cast<std::int64_t>(i);
    const FilePart& part = parts[i];
    const auto size = static_cast<std::size_t>(part.size);
    const std::span<std::uint8_t> slice = joined->span().subspan(offset, size);
    offset += size;
    const std::size_t through = offset;
    if (onDisk[i]) {
      // Read on the worker in its turn, so that the parts reach `arrived` in order.
      onWorker([joined, writes, message, index, slice, through, arrived] {
        if (!readPartInto(message, index, slice)) writes->failed = true;
        writes->tell(arrived, *joined, through);
      });
      continue;
    }
    std::int64_t onDevice = 0;
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (present[j]) onDevice += parts[j].size;
    }
    BlobStore::Progress requestProgress = [progress, size = part.size, onDevice,
                                           total](double fraction) {
      if (progress) progress(downloadFraction(fraction, size, onDevice, total));
    };

    bool fetched = false;
    for (const std::string& server : servers) {
      try {
        QCoro::Task<> fetching =
            store.downloadInto(server + "/" + part.sha256, part.sha256, slice, requestProgress);
        co_await fetching;
        fetched = true;
        break;
      } catch (...) {
        // The next server may have it.
      }
      if (cancelling.cancelled()) co_return std::shared_ptr<JoinedFile>();
    }
    // A part fetched as the cancel came is not written: nothing is written after a cancel.
    if (cancelling.cancelled()) co_return std::shared_ptr<JoinedFile>();
    if (!fetched) {
      // The parts fetched so far are written before this ends, for the next attempt.
      co_await worker;
      co_return std::shared_ptr<JoinedFile>();
    }
    present[i] = true;
    // Written while the next part downloads; a part that cannot be kept costs only its download
    // on a later attempt, since this one holds it already.
    onWorker([joined, writes, message, index, slice, through, arrived] {
      writes->write(partURL(message, index), slice);
      writes->tell(arrived, *joined, through);
    });
  }
  co_await worker;
  if (cancelling.cancelled() || writes->failed) co_return std::shared_ptr<JoinedFile>();
  if (progress) progress(1.0);
  co_return joined;
}

}  // namespace ruvo::FileTransfer
