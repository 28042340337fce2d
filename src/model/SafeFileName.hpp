#pragma once

#include <string>
#include <string_view>

namespace ruvo {

// The longest file name Linux accepts, in bytes.
inline constexpr std::size_t maximumFileNameBytes = 255;

// Takes a file name from outside (UTF-8); returns one that is safe to show and to store: format
// characters dropped (the zero-width joiner kept), only the last path component, "/" and ":" as
// "-", white space and control characters trimmed at both ends and every other control character
// replaced by "-", at most 200 user-perceived characters, "File" before an empty name or one that
// begins with ".", and at most 255 bytes cut on a character boundary. Never throws beyond
// allocation.
std::string safeFileName(std::string_view name);

}  // namespace ruvo
