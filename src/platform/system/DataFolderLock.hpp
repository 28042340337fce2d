#pragma once

#include <filesystem>
#include <optional>

namespace ruvo::platform {

// An exclusive claim of one process on a data folder, held for as long as the object lives.
// Two processes on one folder would each rewrite the store's files from their own memory and
// silently drop what the other wrote, so every program that opens the vault or the store takes
// this first. The claim is an advisory lock on a file in the folder: the kernel releases it when
// the process ends, however it ends, and child processes do not inherit it.
class DataFolderLock {
 public:
  static constexpr const char* fileName = ".ruvo.lock";

  // Takes an existing folder; returns the lock when this process now holds it, nothing when
  // another process does. Throws std::system_error when the lock file cannot be opened.
  static std::optional<DataFolderLock> acquire(const std::filesystem::path& folder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int descriptor) noexcept : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace ruvo::platform
