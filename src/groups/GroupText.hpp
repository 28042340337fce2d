#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo {

// A cleaned name holds at most this many user-perceived characters.
inline constexpr std::size_t cleanNameCharacterLimit = 64;

// Takes UTF-8 text; returns it without format characters (the zero-width joiner kept), trimmed
// of whitespace, newlines and control characters at both ends, cut to its first 64 characters
// (grapheme clusters). The result may be empty. Never throws.
std::string cleanName(std::string_view text);

}  // namespace ruvo
