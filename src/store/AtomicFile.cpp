#include "store/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace ruvo {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The temporary file of a write of `name`: "." + name + "." + the six letters or digits that
// mkstemp puts in place of its template's Xs.
constexpr std::size_t temporarySuffixLength = 6;

std::string temporaryTemplate(const std::string& name) {
  // Appended piece by piece: g++ 12 at -O3 misreads "." + string as an overlapping copy.
  std::string temporaryName(".");
  temporaryName.append(name).append(".").append(temporarySuffixLength, 'X');
  return temporaryName;
}

}  // namespace

std::optional<Bytes> readFileIfPresent(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("cannot inspect", path, errno);
  if (!S_ISREG(info.st_mode)) fail("not a regular file", path, EISDIR);
  // Sized from the file's length at once, with a byte to spare to meet its end: grown in small
  // steps, a file of megabytes would be copied again at every doubling, into fresh memory each
  // time. A file that grows meanwhile is still read to its end.
  Bytes bytes(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode,
                         FolderSync sync) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string temporaryPath =
      (folder / temporaryTemplate(path.filename().string())).string();
  std::string temporary = temporaryPath;
  bool direct = bytes.size() >= directWriteMinimum &&
                reinterpret_cast<std::uintptr_t>(bytes.data()) % directWriteAlignment == 0;
  Descriptor fd(direct ? ::mkostemp(temporary.data(), O_DIRECT) : ::mkstemp(temporary.data()));
  if (fd.get() < 0 && direct && errno == EINVAL) {
    // A file system that cannot write past its cache.
    direct = false;
    temporary = temporaryPath;
    fd.reset(::mkstemp(temporary.data()));
  }
  if (fd.get() < 0) fail("cannot create", temporary, errno);
  auto discard = [&](const char* what, int error) {
    ::unlink(temporary.c_str());
    fail(what, path, error);
  };
  if (::fchmod(fd.get(), mode) != 0) discard("cannot set mode", errno);
  std::size_t written = 0;
  if (direct) {
    // Whole blocks past the cache. What a file system refuses so (nothing is written then) goes
    // through the cache below, as does the last part of a block.
    const std::size_t blocks = bytes.size() / directWriteAlignment * directWriteAlignment;
    while (written < blocks) {
      const ssize_t put = ::write(fd.get(), bytes.data() + written, blocks - written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EINVAL) discard("cannot write", errno);
      if (put <= 0) break;
      written += static_cast<std::size_t>(put);
      if (written % directWriteAlignment != 0) break;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_DIRECT) != 0) {
      discard("cannot write", errno);
    }
  }
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      discard("cannot write", errno);
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd.get()) != 0) discard("cannot sync", errno);
  if (::close(fd.release()) != 0) discard("cannot close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) discard("cannot replace", errno);
  // The new name is durable only once the folder is synced: a failure here is reported, so that
  // the caller keeps the data to write again rather than trusting a rename that may not survive.
  if (sync == FolderSync::afterRename) syncFolder(folder);
}

void syncFolder(const std::filesystem::path& folder) {
  Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0) fail("cannot open the folder", folder, errno);
  if (::fsync(folderFd.get()) != 0) fail("cannot sync the folder", folder, errno);
}

std::optional<std::string> temporaryTargetName(std::string_view entry) {
  if (entry.size() < 3 + temporarySuffixLength || entry.front() != '.') return std::nullopt;
  const std::size_t point = entry.size() - temporarySuffixLength - 1;
  if (entry[point] != '.') return std::nullopt;
  if (!std::all_of(entry.end() - temporarySuffixLength, entry.end(),
                   [](unsigned char c) { return std::isalnum(c) != 0; })) {
    return std::nullopt;
  }
  return std::string(entry.substr(1, point - 1));
}

void removeAbandonedTemporaries(const std::filesystem::path& folder,
                                const std::vector<std::string>& names) {
  removeAbandonedTemporaries(folder, [&names](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

void removeAbandonedTemporaries(const std::filesystem::path& folder,
                                const std::function<bool(std::string_view)>& isTarget) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error == std::errc::no_such_file_or_directory) return;
  if (error) throw std::filesystem::filesystem_error("cannot list", folder, error);
  std::vector<std::filesystem::path> abandoned;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) throw std::filesystem::filesystem_error("cannot list", folder, error);
    const std::optional<std::string> target =
        temporaryTargetName(entries->path().filename().string());
    // Only files: mkstemp makes nothing else.
    std::error_code kind;
    if (target && isTarget(*target) &&
        entries->symlink_status(kind).type() == std::filesystem::file_type::regular) {
      abandoned.push_back(entries->path());
    }
  }
  for (const std::filesystem::path& path : abandoned) std::filesystem::remove(path);
}

}  // namespace ruvo
