#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo {

// Takes UTF-8 text; returns it without the Unicode scalars of general category Format (Cf), except
// U+200D ZERO WIDTH JOINER, which stays. Everything else, including bytes that are not valid
// UTF-8, is kept as it was. Never fails.
std::string stripUnwantedScalars(std::string_view text);

// Takes bytes; returns whether they are well-formed UTF-8: no overlong forms, surrogates or scalars
// beyond U+10FFFF. Never fails.
bool isWellFormedUTF8(std::string_view text) noexcept;

// Takes UTF-8 text and a count; returns its first `limit` user-perceived characters (grapheme
// clusters). A text of no more bytes than the count is returned as it is. Never fails.
std::string firstCharacters(std::string_view text, std::size_t limit);

}  // namespace ruvo
