#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace ruvo::test {

// Sets the process's umask for a scope: what is made meanwhile gets the modes a user with that
// umask would get.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The permission bits of what is at the path (not followed), or 07777 when nothing is there.
inline unsigned permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Gives an existing folder the mode it has when made under a 022 umask.
inline void openUp(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755),
                               std::filesystem::perm_options::replace);
}

}  // namespace ruvo::test
