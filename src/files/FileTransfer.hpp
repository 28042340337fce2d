#pragma once

#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "files/BlobStore.hpp"
#include "files/SealingBlob.hpp"
#include "model/FileAttachment.hpp"
#include "model/UploadProgress.hpp"
#include "platform/Clock.hpp"
#include "relay/URLSession.hpp"

class QNetworkAccessManager;

namespace ruvo {

// The local files folder (sealed blobs and downloaded parts, named by the message's UUID), the
// decrypted copies made for opening, and the presence test of a blob on a file server.
namespace FileTransfer {

// Takes nothing; returns the folder a test host keeps its files under: a fresh "ruvo-tests-"
// folder of the app's temporary folder, computed once per process (thread-safe). Throws
// std::filesystem::filesystem_error when the temporary folder cannot be made.
std::filesystem::path testRoot();

// Takes nothing; returns the files folder ("Files" in the app data folder, or in testRoot under
// a test host). Computed, not created. Throws as testRoot.
std::filesystem::path filesDirectory();

// Takes nothing; makes the files folder and the missing folders above it private (0700), also
// when an earlier run made it under the umask, and returns it. Throws
// std::filesystem::filesystem_error.
std::filesystem::path makeFilesDirectory();

// Takes a message id; returns the path of its sealed blob: the UUID text and ".blob".
std::filesystem::path blobURL(const QUuid& message);

// Takes a message id and a part index; returns the path of that downloaded part: the UUID text,
// ".part" and the index in decimal.
std::filesystem::path partURL(const QUuid& message, std::int64_t index);

// Takes a message id and a part count; removes the part files 0 to count - 1, each on its own,
// ignoring every error. A negative count removes nothing. Never throws.
void deleteParts(const QUuid& message, std::int64_t count) noexcept;

// Takes a message id; removes its blob and every part file it has, whatever their count, and
// what writes of them left under temporary names, ignoring every error. Never throws.
void deleteLocalCopies(const QUuid& message) noexcept;

// Takes a message id and its attachment; decrypts the blob into a fresh private folder (0700)
// under the app's runtime folder, as a 0600 file under the attachment's safe name; returns its
// path. Throws std::filesystem::filesystem_error (no_such_file_or_directory for a missing or
// unreadable blob, else the file system's error) and CryptoError when the blob does not open.
std::filesystem::path openCopy(const QUuid& message, const FileAttachment& attachment);

// Takes nothing; removes the folder of open copies with everything in it. Never throws.
void removeOpenCopies() noexcept;

// Takes a blob's SHA-256 hex, a server address and the session to ask through; returns true
// exactly when a HEAD request for the blob answers 200. Never throws: every failure is false.
QCoro::Task<bool> serverHasBlob(std::string sha256, std::string server, URLSession session);
// The same through a given access manager of that session, which must outlive the request, so
// that whoever owns the manager can abort the request with the manager's others.
QCoro::Task<bool> serverHasBlob(std::string sha256, std::string server, URLSession session,
                                QNetworkAccessManager& manager);

// Takes servers and a file's upload progress; returns the servers with those that accepted more
// parts first (ties keep their order). Never throws beyond allocation.
std::vector<std::string> uploadOrder(std::vector<std::string> servers,
                                     const UploadProgress& progress);

// Takes the progress, the server in hand, the part and server counts and the running part's
// fraction; returns the file's upload fraction min(1, (a + fraction) / (parts * servers)), a
// counting every part of the complete servers and the done parts of the server in hand. Pass 1
// for a part just finished. Never throws.
double uploadFraction(const UploadProgress& progress, const std::string& server,
                      std::int64_t partCount, std::int64_t serverCount, double fraction) noexcept;

// Takes the running part's fraction and size, the bytes of parts already on the device and the
// size of all parts; returns min(1, (fraction * size + onDevice) / total). Never throws.
double downloadFraction(double fraction, std::int64_t partSize, std::int64_t onDevice,
                        std::int64_t total) noexcept;

// Bytes of one uploaded part: the blob is cut into ranges of this size, the last one shorter.
inline constexpr std::int64_t uploadPartSize = 4'194'304;

// Whether a server may hold parts of a file that its upload progress does not record: an earlier
// attempt may have sent a part and ended before recording it. A file sealed moments ago under its
// own fresh key has had no earlier attempt, so no server can hold any of its parts.
enum class EarlierAttempts { possible, none };

// Takes the sealed blob, its parts, the candidate servers, the number of servers that should hold
// every part, the progress so far, the store, the file's signing key, a function that keeps the
// progress after every change, a function that receives the upload's fraction, an optional
// cancel handle and whether earlier attempts may have sent parts. Gives each server in upload
// order (most parts first) its missing parts, one request at a time, skipping parts the server
// already holds (asked before each part, unless no earlier attempt can have sent it), until
// `copies` servers hold every part; a server that refuses a part is passed over for the rest of
// the attempt. A cancel ends the store's request in flight and the upload with it, recording
// nothing after it. Returns the final progress. Never throws. The store must outlive the task.
QCoro::Task<UploadProgress> uploadParts(Bytes blob, std::vector<FilePart> parts,
                                        std::vector<std::string> servers, std::size_t copies,
                                        UploadProgress progress, BlobStore& store, SchnorrKey key,
                                        std::function<void(const UploadProgress&)> saveProgress,
                                        BlobStore::Progress reportProgress,
                                        std::shared_ptr<platform::CancelHandle> cancel = {},
                                        EarlierAttempts earlier = EarlierAttempts::possible);

// Takes a part's index; returns the part once its bytes are final, or nothing when they never
// will be. Never throws beyond allocation.
using ReadyPart = std::function<QCoro::Task<std::optional<SealingBlob::Part>>(std::int64_t index)>;

// As uploadParts above, for `partCount` parts that `ready` hands over one after the other, as
// they are sealed: each request waits for its part. A part that never comes ends the upload at
// once (no server is asked for anything more), as a cancel does. Never throws. The store must
// outlive the task.
QCoro::Task<UploadProgress> uploadParts(std::int64_t partCount, ReadyPart ready,
                                        std::vector<std::string> servers, std::size_t copies,
                                        UploadProgress progress, BlobStore& store, SchnorrKey key,
                                        std::function<void(const UploadProgress&)> saveProgress,
                                        BlobStore::Progress reportProgress,
                                        std::shared_ptr<platform::CancelHandle> cancel,
                                        EarlierAttempts earlier);

// A sealed file joined from its parts in one buffer that is never zeroed first: every byte is
// written by its part before anything reads it.
class JoinedFile {
 public:
  // Told on the download's worker, part by part in order, the buffer and how many bytes from its
  // front are complete; never once the download's cancel has returned.
  using Arrived = std::function<void(ByteView file, std::size_t arrived)>;

  explicit JoinedFile(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  ByteView bytes() const noexcept { return {bytes_.get(), size_}; }
  std::span<std::uint8_t> span() noexcept { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// Takes a message id, its file's parts, the servers to try in order, the store, a function that
// receives the download's fraction, an optional cancel handle and an optional function told of
// each part as it is in place. Joins the parts in order into one buffer: a part whose part file is
// on disk with the part's length is read from it (part files on disk are trusted; the joined file
// is checked as a whole by whoever takes it), the others are fetched from the first server that
// delivers them, straight into the buffer. Each fetched part is written as its part file on a
// worker while the next one downloads, so that a later attempt resumes where this one stopped.
// A cancel ends the store's request in flight and the download with it; it waits for the part
// write (or the telling of a part) in hand, and nothing is written or told after it. Returns the
// joined file when every part is there, else nullptr, once every part write it started has ended
// (after a cancel, at once). Never throws. The store must outlive the task.
QCoro::Task<std::shared_ptr<JoinedFile>> downloadParts(
    QUuid message, std::vector<FilePart> parts, std::vector<std::string> servers,
    BlobStore& store, BlobStore::Progress progress,
    std::shared_ptr<platform::CancelHandle> cancel = {}, JoinedFile::Arrived arrived = {});

}  // namespace FileTransfer

}  // namespace ruvo
