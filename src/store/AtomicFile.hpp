#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes a path; returns the whole file, or nothing when no file is there. Throws
// std::filesystem::filesystem_error for every other failure (permission, I/O, a folder there),
// so that an unreadable file is never mistaken for a missing one.
std::optional<Bytes> readFileIfPresent(const std::filesystem::path& path);

// Takes a path, bytes and a mode; replaces the file atomically (temporary file in the same
// folder, fsync, rename, fsync of the folder). Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode = 0600);

}  // namespace ruvo
