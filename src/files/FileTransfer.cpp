/*
 * Maps a message's UUID to its sealed blob and part files on disk, opens a blob into a plaintext
 * copy, and asks servers about blobs. Paths are worked out on demand and nothing is cached except
 * the test root, so the file names themselves are the only link between a message and its files.
 * Opened copies gather under one shared parent folder until removeOpenCopies deletes it. The
 * functions at the end are pure arithmetic and ordering over upload and download progress.
 */
#include "files/FileTransfer.hpp"

#include <sys/stat.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/BlobAddress.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "files/ReplyReader.hpp"
#include "model/SafeFileName.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/WireCoding.hpp"
#include "store/AtomicFile.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::FileTransfer {

namespace fs = std::filesystem;

namespace {

// blobURL, partURL and the search in deleteLocalCopies all build on this text; a change to its
// form would leave files already on disk unfound.
std::string messageName(const QUuid& message) { return wire::uuidText(message); }

// Makes one folder readable by this user only; an existing one is accepted.
void makePrivateFolder(const fs::path& folder, bool mayExist) {
  // The mode is given at creation, so the folder is at no moment open to other users.
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  // Saved at once, because the file system calls below may overwrite errno.
  const int error = errno;
  // symlink_status does not follow links, so a symbolic link under this name is refused even when
  // it points to a folder.
  if (mayExist && error == EEXIST && fs::is_directory(fs::symlink_status(folder))) return;
  throw fs::filesystem_error("cannot create folder", folder,
                             std::error_code(error, std::generic_category()));
}

fs::path openCopiesFolder() { return temporaryDirectory() / "RuvoOpen"; }

// True for "<UUID>.part<digits>", the name of one downloaded part of that message.
bool isPartOf(const std::string& fileName, const std::string& prefix) {
  // A name equal to the prefix must be turned away here, since all_of is true for an empty range:
  // "<UUID>.part" fails, "<UUID>.part12" passes.
  if (fileName.size() <= prefix.size() || fileName.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(fileName.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     fileName.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path testRoot() {
  // If making the folder throws, the static stays uninitialised and the next call tries again.
  static const fs::path root = makeTemporaryDirectory("ruvo-tests");
  return root;
}

fs::path filesDirectory() {
  if (isRunningTests()) return testRoot() / "Files";
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()) /
         "Files";
}

fs::path makeFilesDirectory() {
  fs::path folder = filesDirectory();
  // The platform function rather than the helper above, whose single mkdir fails when a parent
  // folder is missing.
  platform::makePrivateFolder(folder);
  return folder;
}

fs::path blobURL(const QUuid& message) { return filesDirectory() / (messageName(message) + ".blob"); }

fs::path partURL(const QUuid& message, std::int64_t index) {
  return filesDirectory() / (messageName(message) + ".part" + std::to_string(index));
}

void deleteParts(const QUuid& message, std::int64_t count) noexcept {
  for (std::int64_t index = 0; index < count; ++index) {
    try {
      std::error_code ignored;
      fs::remove(partURL(message, index), ignored);
    } catch (...) {
    }
  }
}

// The blob and the parts have separate try blocks, so a failure with one does not keep the other
// from being removed.
void deleteLocalCopies(const QUuid& message) noexcept {
  try {
    std::error_code ignored;
    fs::remove(blobURL(message), ignored);
  } catch (...) {
  }
  // Offers may carry more parts than a file of the largest size needs, so the parts are found by
  // name rather than by a fixed count.
  try {
    const fs::path folder = filesDirectory();
    const std::string prefix = messageName(message) + ".part";
    std::error_code error;
    // Paths are collected before anything is removed, because whether a running directory
    // iteration notices changes to its folder is unspecified. A missing folder sets the error and
    // leaves the list empty.
    std::vector<fs::path> parts;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (isPartOf(it->path().filename().string(), prefix)) parts.push_back(it->path());
    }
    for (const fs::path& part : parts) {
      std::error_code ignored;
      fs::remove(part, ignored);
    }
    // Writes of the blob or a part that ended with their process, or still run: what they
    // write under a temporary name goes too.
    const std::string blob = blobURL(message).filename().string();
    removeAbandonedTemporaries(folder, [&](std::string_view name) {
      return name == blob || isPartOf(std::string(name), prefix);
    });
  } catch (...) {
  }
}

fs::path openCopy(const QUuid& message, const FileAttachment& attachment) {
  const fs::path parent = openCopiesFolder();
  makePrivateFolder(parent, true);
  // A new folder for each call lets the same attachment be opened twice without replacing the
  // earlier copy; a name that already exists is an error here.
  const fs::path folder =
      parent / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  makePrivateFolder(folder, false);
  const fs::path target = folder / safeFileName(attachment.name);

  const fs::path blob = blobURL(message);
  // A read error leaves this empty, so an unreadable blob and a missing one end in the same
  // exception below.
  std::optional<Bytes> sealed;
  try {
    sealed = readFileIfPresent(blob);
  } catch (const fs::filesystem_error&) {
  }
  if (!sealed) {
    throw fs::filesystem_error("cannot read file", blob,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  Bytes plaintext =
      FileCrypto::open(*sealed, platform::SymmetricKey(attachment.key), attachment.size);
  // The plaintext is wiped whether the write succeeds or throws; if opening fails, there is no
  // plaintext yet.
  try {
    writeFileAtomically(target, plaintext, 0600);
  } catch (...) {
    platform::secureWipe(plaintext.data(), plaintext.size());
    throw;
  }
  platform::secureWipe(plaintext.data(), plaintext.size());
  return target;
}

void removeOpenCopies() noexcept {
  try {
    std::error_code ignored;
    fs::remove_all(openCopiesFolder(), ignored);
  } catch (...) {
  }
}

QCoro::Task<bool> serverHasBlob(std::string sha256, std::string server, URLSession session) {
  const std::unique_ptr<QNetworkAccessManager> manager = session.makeAccessManager();
  // Awaited here instead of returned, so that this coroutine's frame keeps the manager alive until
  // the request ends.
  QCoro::Task<bool> asking =
      serverHasBlob(std::move(sha256), std::move(server), std::move(session), *manager);
  co_return co_await asking;
}

QCoro::Task<bool> serverHasBlob(std::string sha256, std::string server, URLSession session,
                                QNetworkAccessManager& manager) {
  const auto base = BlobAddress::parse(server);
  if (!base) co_return false;
  QNetworkRequest request = session.request(BlobAddress::appendingPathComponent(*base, sha256));
  request.setTransferTimeout(Blossom::requestTimeoutMs);
  // The request is captured by value and every call of the lambda starts a new HEAD, so it can be
  // called more than once.
  QCoro::Task<files_detail::ReplyPointer> asking =
      files_detail::repeatableRequest([&manager, request] { return manager.head(request); });
  const files_detail::ReplyPointer reply = co_await asking;
  const auto status = files_detail::httpStatus(*reply);
  co_return status == 200;
}

std::vector<std::string> uploadOrder(std::vector<std::string> servers,
                                     const UploadProgress& progress) {
  const auto doneCount = [&progress](const std::string& server) -> std::size_t {
    const auto found = progress.done.find(server);
    return found == progress.done.end() ? 0 : found->second.size();
  };
  // With 0 parts done on A and 3 each on B and C, the order A, B, C becomes B, C, A. The
  // comparison must stay strict, as the sort requires.
  std::stable_sort(servers.begin(), servers.end(),
                   [&](const std::string& a, const std::string& b) {
                     return doneCount(a) > doneCount(b);
                   });
  return servers;
}

double uploadFraction(const UploadProgress& progress, const std::string& server,
                      std::int64_t partCount, std::int64_t serverCount, double fraction) noexcept {
  // Converted before multiplying, so large counts cannot overflow an integer. With 4 parts, 2
  // servers, one complete, 1 part done on the next and half of another sent, the result is (4 + 1
  // + 0.5) / 8 = 0.6875.
  const double planned = static_cast<double>(partCount) * static_cast<double>(serverCount);
  if (planned <= 0) return 1.0;
  double finished = static_cast<double>(partCount) * static_cast<double>(progress.complete.size());
  if (const auto found = progress.done.find(server); found != progress.done.end()) {
    finished += static_cast<double>(found->second.size());
  }
  return std::min(1.0, (finished + fraction) / planned);
}

double downloadFraction(double fraction, std::int64_t partSize, std::int64_t onDevice,
                        std::int64_t total) noexcept {
  // Nothing to download counts as finished, which also avoids dividing by zero. Half of a 4 MiB
  // part with 4 MiB on the device, out of 10 MiB, gives 0.6.
  if (total <= 0) return 1.0;
  return std::min(1.0, (fraction * static_cast<double>(partSize) + static_cast<double>(onDevice)) /
                           static_cast<double>(total));
}

}  // namespace ruvo::FileTransfer
