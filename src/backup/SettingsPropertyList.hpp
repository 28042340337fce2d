#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "messenger/UserDefaults.hpp"
#include "platform/Bytes.hpp"

namespace ruvo::Backup {

// The settings entry of an archive is a property list (binary as written; XML read too). These
// read it back into the values the user defaults can hold.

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
