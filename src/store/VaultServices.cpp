#include "store/VaultServices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QUuid>
#include <cstdlib>
#include <system_error>

namespace ruvo {

namespace fs = std::filesystem;

bool isRunningTests() {
  static const bool running = std::getenv("XCTestConfigurationFilePath") != nullptr;
  return running;
}

platform::SymmetricKey deriveStoreKey(const platform::SymmetricKey& storageKey) {
  static constexpr std::uint8_t info[] = {'T', 'a', 'v', 'e', 'l', 'o',
                                          '/', 's', 't', 'o', 'r', 'e'};
  Bytes derived = platform::HKDFSHA256::deriveKey(storageKey.bytes(), {}, info, 32);
  platform::SymmetricKey key(derived);
  platform::secureWipe(derived.data(), derived.size());
  return key;
}

fs::path temporaryDirectory() {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    base = runtime;
  } else {
    base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
    fs::create_directories(base);
  }
  const fs::path folder = base / "ruvo";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create", folder,
                               std::error_code(errno, std::generic_category()));
  }
  // Refuse a folder that someone else made or that points elsewhere: secrets pass through it.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    throw fs::filesystem_error("cannot inspect", folder,
                               std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw fs::filesystem_error("not a private folder", folder,
                               std::make_error_code(std::errc::permission_denied));
  }
  if ((info.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  return folder;
}

namespace {

// The entry's creation time; its modification time where the file system keeps no birth time.
std::optional<std::chrono::system_clock::time_point> creationTime(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
    return std::nullopt;
  }
  const statx_timestamp stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  if (!(info.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

}  // namespace

fs::path makeTemporaryDirectory(const std::string& prefix) {
  return makeTemporaryDirectory(prefix, temporaryDirectory(), std::chrono::system_clock::now());
}

fs::path makeTemporaryDirectory(const std::string& prefix, const fs::path& root,
                                std::chrono::system_clock::time_point now) {
  const std::string stem = prefix + "-";
  const auto cutoff = now - std::chrono::seconds(3600);
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (entry.filename().string().rfind(stem, 0) != 0) continue;
    const auto created = creationTime(entry);
    if (!created || *created >= cutoff) continue;
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
  const std::string uuid =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  return root / (stem + uuid);
}

}  // namespace ruvo
