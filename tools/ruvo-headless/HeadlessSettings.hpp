#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "messenger/AppSettings.hpp"

namespace ruvo::headless {

// Takes the settings, a key text ("displayName", "relays", ...) and its value as JSON: a string,
// an array of strings, an integer or a boolean as the key's type asks, the raw text of a mode
// ("direct", "off", "snowflake", ...), and an object for the health books and the server list.
// Assigns it through the key's own setter, so every rule of the setting applies. Throws
// std::invalid_argument for an unknown key or a value of the wrong type or mode.
void applySetting(AppSettings& settings, const std::string& key, const nlohmann::json& value);

}  // namespace ruvo::headless
