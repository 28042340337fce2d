#pragma once

#include <string_view>

#include "platform/Bytes.hpp"

namespace ruvo::test {

// Takes a text; returns its bytes as they stand.
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace ruvo::test
