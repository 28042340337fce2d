/*
 * Turns a non-blocking flock on a file in the folder into a move-only object whose open descriptor
 * carries the claim; -1 marks an object that holds none, so a moved-from lock closes nothing.
 */
#include "platform/system/DataFolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace ruvo::platform {

std::optional<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / fileName;
  // Close-on-exec: a Tor or transport child must not keep the folder claimed after we end.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  int result = 0;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; only a
    // call interrupted by a signal is tried again.
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return DataFolderLock(descriptor);
  // Kept before close, which may overwrite errno and so blur "held by another" with a real
  // failure.
  const int error = errno;
  ::close(descriptor);
  if (error == EWOULDBLOCK) return std::nullopt;
  throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    // Gives up the claim held so far, whose descriptor would otherwise leak and keep that folder
    // locked.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  // Closing the only descriptor releases the lock.
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace ruvo::platform
