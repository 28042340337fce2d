#pragma once

#include <filesystem>
#include <system_error>

namespace ruvo::platform {

// The folders that hold the user's data are kept to their owner, whatever the umask: others must
// not even list the names, sizes and times of what is in them.

// Takes a folder path; creates each missing folder along it with mode 0700 and leaves the folder
// itself at 0700, tightening one that an earlier run made under the umask. Folders above it that
// already exist stay as they are. Throws std::filesystem::filesystem_error, also when something
// other than a folder is in the way.
void makePrivateFolder(const std::filesystem::path& folder);
// As above; reports a failure in `error` instead of throwing.
void makePrivateFolder(const std::filesystem::path& folder, std::error_code& error) noexcept;

}  // namespace ruvo::platform
