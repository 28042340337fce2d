#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "messenger/UserDefaults.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// The settings as a backup archive holds them: written here as a binary property list, read back
// (binary or XML) when a backup is installed.

// Takes settings entries; returns them as one binary property list: a dictionary whose values
// are strings, arrays of strings, integers (negative ones as the format's signed 64-bit
// integers), booleans and data. Throws std::runtime_error when the list cannot be written.
Bytes binaryPropertyList(const std::map<std::string, UserDefaults::Value>& entries);

}  // namespace ruvo

namespace ruvo::Backup {

// Thrown when the settings entry is not a property list.
class SettingsListError : public std::runtime_error {
 public:
  SettingsListError() : std::runtime_error("The settings in the backup can't be read.") {}
};

// Takes the entry's bytes; returns the top-level dictionary's entries whose values the user
// defaults hold (text, list of texts, integer, Boolean, data; reals, dates, dictionaries and
// lists of anything but texts are left out), or nothing when the top level is not a dictionary.
// Throws SettingsListError when the bytes are no property list.
std::optional<std::map<std::string, UserDefaults::Value>> readSettingsList(ByteView bytes);

}  // namespace ruvo::Backup
