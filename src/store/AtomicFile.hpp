#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes a path; returns the whole file, or nothing when no file is there. Throws
// std::filesystem::filesystem_error for every other failure (permission, I/O, a folder there),
// so that an unreadable file is never mistaken for a missing one.
std::optional<Bytes> readFileIfPresent(const std::filesystem::path& path);

// Whether writeFileAtomically syncs the folder after its rename, or leaves that to its caller, who
// writes several files and syncs their folder once (see syncFolder).
enum class FolderSync { afterRename, byCaller };

// Bytes that start at a multiple of this address and are at least directWriteMinimum long are
// written past the page cache where the file system allows it, whole blocks of them at least:
// the kernel then neither copies them nor keeps (and later frees) cached pages of a file that is
// only read again at the next launch. Other bytes are written through the page cache.
constexpr std::size_t directWriteAlignment = 4096;
constexpr std::size_t directWriteMinimum = 64 * 1024;

// Takes a path, bytes, a mode and who syncs the folder; replaces the file atomically (temporary
// file in the same folder, fsync, rename, fsync of the folder unless the caller does it: until
// then the new contents may not survive a crash). Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode = 0600,
                         FolderSync sync = FolderSync::afterRename);

// Takes a folder; syncs it, which makes the renames into it durable. Throws
// std::filesystem::filesystem_error.
void syncFolder(const std::filesystem::path& folder);

// Takes a folder and the names of files that writeFileAtomically replaces there; removes the
// temporary files that writes of those names left when their process ended before the rename
// (kept, they would hold earlier contents for ever). Call it while no such write runs. A missing
// folder has none. Throws std::filesystem::filesystem_error when the folder cannot be listed or a
// file cannot be removed.
void removeAbandonedTemporaries(const std::filesystem::path& folder,
                                const std::vector<std::string>& names);

// As above, for the files whose names `isTarget` accepts (folders whose names are not fixed).
void removeAbandonedTemporaries(const std::filesystem::path& folder,
                                const std::function<bool(std::string_view)>& isTarget);

// Takes a folder entry's name; returns the name of the file that writeFileAtomically was
// replacing when it left that entry ("." + name + "." + six letters or digits), or nothing for
// any other name. Never throws beyond allocation.
std::optional<std::string> temporaryTargetName(std::string_view entry);

}  // namespace ruvo
