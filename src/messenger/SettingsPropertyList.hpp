#pragma once

#include <map>
#include <string>

#include "messenger/UserDefaults.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// Takes settings entries; returns them as one binary property list: a dictionary whose values
// are strings, arrays of strings, integers (negative ones as the format's signed 64-bit
// integers), booleans and data. Throws std::runtime_error when the list cannot be written.
Bytes binaryPropertyList(const std::map<std::string, UserDefaults::Value>& entries);

}  // namespace ruvo
