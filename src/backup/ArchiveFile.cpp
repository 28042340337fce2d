/*
 * Turns failed POSIX calls into exceptions carrying errno and the path, except where a function
 * only answers a question or gives advice. The two open functions hand out a FileDescriptor that
 * owns the descriptor from then on, so a later throw still closes it. Reads and writes continue
 * from the descriptor's own file position. After writing, syncFile has to come before
 * dropCachedPages, because the kernel drops only pages already written back.
 */
#include "backup/ArchiveFile.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "backup/BackupFailure.hpp"

namespace ruvo::Backup {

namespace fs = std::filesystem;

// Uses errno as it stands, so call it straight after the failed call, before anything else can
// change it.
void throwFileError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
  // -1 marks the moved-from value as owning nothing; otherwise both destructors would close the
  // same number.
  other.descriptor_ = -1;
}

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Asks about the open descriptor, not the path, so the answer holds even if the path has since
// come to name something else.
bool FileDescriptor::isRegularFile() const noexcept {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
}

std::uint64_t FileDescriptor::size() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) throwFileError("stat", path_);
  return static_cast<std::uint64_t>(status.st_size);
}

std::size_t FileDescriptor::readUpTo(std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(descriptor_, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", path_);
    }
    // A single read may return less than asked, so only 0 means the end; callers can take a count
    // below out.size() as the file having ended.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void FileDescriptor::writeAll(ByteView bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", path_);
    }
    // A write may take only part of the bytes; the next round goes on behind them.
    done += static_cast<std::size_t>(put);
  }
}

FileDescriptor openForReading(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) throwFileError("open", path);
  return FileDescriptor(descriptor, path);
}

FileDescriptor createForWriting(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    throw Failure::cannotWriteThere();
  }
  // Non-blocking: should a FIFO appear after the check, the open fails instead of waiting.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
  if (descriptor < 0) throwFileError("open", path);
  FileDescriptor file(descriptor, path);
  // The path may have changed since the stat, and a FIFO that has a reader opens even without
  // blocking, so the opened descriptor is checked again.
  if (!file.isRegularFile()) throw Failure::cannotWriteThere();
  // A file that was there keeps its mode through O_TRUNC; what is written holds secrets.
  if (::fchmod(descriptor, 0600) != 0) throwFileError("chmod", path);
  return file;
}

void FileSystem::syncFile(const FileDescriptor& file) {
  if (::fsync(file.get()) != 0) throwFileError("fsync", file.path());
}

void FileSystem::syncFolder(const fs::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throwFileError("open", folder);
  const FileDescriptor opened(descriptor, folder);
  if (::fsync(descriptor) != 0) throwFileError("fsync", folder);
}

void FileSystem::dropCachedPages(const fs::path& file) noexcept {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return;
  const FileDescriptor opened(descriptor, file);
  // Length 0 reaches to the end of the file.
  if (opened.isRegularFile()) (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
}

FileSystem& FileSystem::system() {
  static FileSystem shared;
  return shared;
}

}  // namespace ruvo::Backup
