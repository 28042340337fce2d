#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/Bytes.hpp"

// The archive's files as plain POSIX descriptors, so that every failure is the file system's own
// error (std::filesystem::filesystem_error with the path) and nothing is buffered behind the
// archive's back.
namespace ruvo::Backup {

// An open descriptor, closed when the value goes (an error on closing is ignored).
class FileDescriptor {
 public:
  FileDescriptor(int descriptor, std::filesystem::path path) noexcept
      : descriptor_(descriptor), path_(std::move(path)) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return descriptor_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Takes nothing; returns whether the descriptor is a regular file (false when fstat fails).
  bool isRegularFile() const noexcept;
  // Takes nothing; returns the file's size. Throws filesystem_error.
  std::uint64_t size() const;
  // Takes a buffer; reads until it is full or the file ends and returns the count read. Throws
  // filesystem_error.
  std::size_t readUpTo(std::span<std::uint8_t> out) const;
  // Takes bytes; writes all of them. Throws filesystem_error.
  void writeAll(ByteView bytes) const;

 private:
  int descriptor_;
  std::filesystem::path path_;
};

// Takes a path; opens it for reading without waiting (a FIFO would block the open itself).
// Throws filesystem_error. The caller checks isRegularFile before reading.
FileDescriptor openForReading(const std::filesystem::path& path);
// Takes a path; creates the file, or empties the regular file there, for writing, readable by its
// owner only (0600, also when the file existed). Refuses a path that holds anything but a regular
// file (a folder, a pipe, a device) with Failure(cannotWriteThere) before opening it. Throws
// filesystem_error.
FileDescriptor createForWriting(const std::filesystem::path& path);
// Takes a path and the error's context; throws filesystem_error of the current errno.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path);

// What makes an archive durable and its check honest: syncing the file and the folder that
// names it, and dropping the file's cached pages so that a read-back comes from the medium. A
// seam, so that tests can see the calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Takes an open file; forces its contents to stable storage. Throws filesystem_error.
  virtual void syncFile(const FileDescriptor& file);
  // Takes a folder; forces its entries (a new file's name) to stable storage. Throws
  // filesystem_error.
  virtual void syncFolder(const std::filesystem::path& folder);
  // Takes a file; asks the system to drop its cached pages. Best effort, never fails.
  virtual void dropCachedPages(const std::filesystem::path& file) noexcept;

  // The system's own calls.
  static FileSystem& system();
};

}  // namespace ruvo::Backup
