#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// Takes bytes; returns one two-digit lowercase hex text per byte, in order; never fails.
std::vector<std::string> hexByteStrings(ByteView bytes);
// Takes bytes; returns their lowercase hex text (the strings above joined with nothing).
std::string hexString(ByteView bytes);
// Takes hex text in either case; returns its bytes, or nothing for an odd length or any character
// that is not a hex digit (no prefix, sign or blank is accepted).
std::optional<Bytes> bytesFromHex(std::string_view hex);

}  // namespace ruvo
