#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/Bytes.hpp"

namespace ruvo {

// A file written under a temporary name beside its target and put in place once whole: kept
// (fsync, rename over the target, fsync of the folder) or dropped (the temporary file removed).
// Until it is kept, a crash leaves at most an abandoned temporary file, never a partial file under
// the target's name. The temporary file is named as writeFileAtomically names its own ("." + name
// + "." + six letters or digits). Its bytes are handed to the disk as they come, so that keeping
// a large file waits for little more than its last bytes. Use it from one thread at a time.
class StagedFile {
 public:
  // Takes the target path and the mode of the file; creates the temporary file in the target's
  // folder, which must exist. Throws std::filesystem::filesystem_error.
  StagedFile(std::filesystem::path target, mode_t mode);
  // Removes the temporary file unless the file was kept. Never throws.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Takes bytes; appends them and starts their way to the disk without waiting for it. Throws
  // std::filesystem::filesystem_error (the file can then only be dropped).
  void append(ByteView bytes);
  // Takes nothing; syncs the file, renames it over the target and syncs the folder. Throws
  // std::filesystem::filesystem_error (the temporary file is then removed), also when an append
  // failed or the file was kept already.
  void keep();

 private:
  [[noreturn]] void fail(const char* what, int error);

  std::filesystem::path target_;
  std::string temporary_;
  int fd_ = -1;
  off_t size_ = 0;
  bool failed_ = false;
  bool kept_ = false;
};

}  // namespace ruvo
