#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes bytes; returns their standard Base64 text with "=" padding.
std::string base64Encode(ByteView bytes);
// Takes standard Base64 text with padding; returns its bytes, or nothing for a length that is not
// a multiple of 4, a character outside the alphabet, or a misplaced "=".
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace ruvo
