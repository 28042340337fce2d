#include "platform/PrivateFolder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace ruvo::platform {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

void makePrivateFolder(const std::filesystem::path& folder, std::error_code& error) noexcept {
  error.clear();
  if (folder.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  try {
    // Outermost first, so that each folder made is made 0700; one that exists is passed over
    // (mkdir tells EEXIST before it looks at permissions).
    std::filesystem::path partial;
    for (const std::filesystem::path& piece : folder) {
      partial /= piece;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        error = lastError();
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = lastError();
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) error = lastError();
}

void makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  makePrivateFolder(folder, error);
  if (error) throw std::filesystem::filesystem_error("cannot make a private folder", folder, error);
}

}  // namespace ruvo::platform
