#include "files/StagedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/AtomicFile.hpp"

namespace ruvo {

namespace fs = std::filesystem;

StagedFile::StagedFile(fs::path target, mode_t mode) : target_(std::move(target)) {
  const fs::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
  // Appended piece by piece, as writeFileAtomically does: its sweep of abandoned temporary files
  // knows this name.
  std::string name(".");
  name.append(target_.filename().string()).append(".XXXXXX");
  temporary_ = (folder / name).string();
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    throw fs::filesystem_error("cannot create", target_,
                               std::error_code(error, std::generic_category()));
  }
  if (::fchmod(fd_, mode) != 0) fail("cannot set mode", errno);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void StagedFile::fail(const char* what, int error) {
  failed_ = true;
  throw fs::filesystem_error(what, target_, std::error_code(error, std::generic_category()));
}

void StagedFile::append(ByteView bytes) {
  if (failed_ || kept_ || fd_ < 0) fail("cannot write", EBADF);
  const off_t begin = size_;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    written += static_cast<std::size_t>(put);
  }
  size_ += static_cast<off_t>(written);
  // Only starts the writing back of these bytes; keep waits for what is left of it. A system
  // that cannot start it leaves all of it to keep's fsync.
  (void)::sync_file_range(fd_, begin, static_cast<off_t>(written), SYNC_FILE_RANGE_WRITE);
}

void StagedFile::keep() {
  if (failed_ || kept_ || fd_ < 0) fail("cannot keep", EBADF);
  const auto discard = [this](const char* what, int error) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    fail(what, error);
  };
  if (::fsync(fd_) != 0) discard("cannot sync", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) discard("cannot close", errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) discard("cannot replace", errno);
  kept_ = true;
  // As writeFileAtomically: the new name is durable only once the folder is synced.
  syncFolder(target_.has_parent_path() ? target_.parent_path() : ".");
}

}  // namespace ruvo
