// The two transfer loops of a file: uploading its parts until enough servers hold them, and
// downloading the parts still missing on this device.
#include <algorithm>
#include <optional>
#include <system_error>

#include "files/FileTransfer.hpp"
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

bool partFileExists(const QUuid& message, std::int64_t index) {
  try {
    std::error_code error;
    return fs::exists(partURL(message, index), error);
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<UploadProgress> uploadParts(Bytes blob, std::vector<FilePart> parts,
                                        std::vector<std::string> servers, std::size_t copies,
                                        UploadProgress progress, BlobStore& store, SchnorrKey key,
                                        std::function<void(const UploadProgress&)> saveProgress,
                                        BlobStore::Progress reportProgress,
                                        std::shared_ptr<platform::CancelHandle> cancel) {
  const CancelsRequests cancelling(std::move(cancel), store);
  const auto count = static_cast<std::int64_t>(parts.size());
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
      const FilePart& part = parts[static_cast<std::size_t>(i)];
      const std::set<std::int64_t>* done = doneOf();
      const double units =
          static_cast<double>(progress.complete.size()) * static_cast<double>(count) +
          static_cast<double>(done ? done->size() : 0);

      QCoro::Task<bool> asking = store.hasBlob(part.sha256, server);
      const bool held = co_await asking;
      if (cancelling.cancelled()) co_return progress;
      if (!held) {
        // A part list that reaches past the blob is a failed upload on this server; nothing is
        // read outside the blob.
        const std::int64_t begin = i * uploadPartSize;
        const auto size = static_cast<std::int64_t>(blob.size());
        if (begin >= size) {
          abandoned = true;
          break;
        }
        const std::int64_t end = std::min(begin + uploadPartSize, size);
        Bytes bytes(blob.begin() + begin, blob.begin() + end);
        // The fraction of this request is reported against the units counted when it began;
        // it may be called from the store's own thread and touches only copies.
        BlobStore::Progress requestProgress = [reportProgress, units, total](double fraction) {
          if (reportProgress) {
            reportProgress(total > 0 ? std::min((units + fraction) / total, 1.0) : 1.0);
          }
        };
        try {
          QCoro::Task<std::string> sending =
              store.upload(std::move(bytes), part.sha256, server, key, std::move(requestProgress));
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

QCoro::Task<bool> downloadParts(QUuid message, std::vector<FilePart> parts,
                                std::vector<std::string> servers, BlobStore& store,
                                BlobStore::Progress progress,
                                std::shared_ptr<platform::CancelHandle> cancel) {
  const CancelsRequests cancelling(std::move(cancel), store);
  std::int64_t total = 0;
  for (const FilePart& part : parts) total += part.size;

  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (cancelling.cancelled()) co_return false;
    const auto index = static_cast<std::int64_t>(i);
    if (partFileExists(message, index)) continue;
    const FilePart& part = parts[i];
    std::int64_t onDevice = 0;
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (partFileExists(message, static_cast<std::int64_t>(j))) onDevice += parts[j].size;
    }
    BlobStore::Progress requestProgress = [progress, size = part.size, onDevice,
                                           total](double fraction) {
      if (progress) progress(downloadFraction(fraction, size, onDevice, total));
    };

    std::optional<Bytes> bytes;
    for (const std::string& server : servers) {
      try {
        QCoro::Task<Bytes> fetching =
            store.download(server + "/" + part.sha256, part.sha256, part.size, requestProgress);
        bytes = co_await fetching;
        break;
      } catch (...) {
        // The next server may have it.
      }
      if (cancelling.cancelled()) co_return false;
    }
    // A part fetched as the cancel came is not written: nothing is written after a cancel.
    if (!bytes || cancelling.cancelled()) co_return false;
    try {
      makeFilesDirectory();
      writeFileAtomically(partURL(message, index), *bytes, 0600);
    } catch (...) {
      co_return false;
    }
  }
  if (progress) progress(1.0);
  co_return true;
}

}  // namespace ruvo::FileTransfer
