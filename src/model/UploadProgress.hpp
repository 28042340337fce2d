#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/WireCoding.hpp"

namespace ruvo {

// The upload state of one file: the parts done per server, and the servers holding every part.
struct UploadProgress {
  std::map<std::string, std::set<std::int64_t>> done;
  std::vector<std::string> complete;

  bool operator==(const UploadProgress&) const = default;

  // Takes nothing; returns {"done": {server: [indices]}, "complete": [servers]}. Never throws.
  wire::Json toJson() const;
  // Takes a JSON value; returns the progress (missing or null members read as empty); throws
  // DecodingError for a value of the wrong type.
  static UploadProgress fromJson(const wire::Json& json);
};

}  // namespace ruvo
