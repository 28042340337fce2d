#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// One part of a sealed file as it lies on the file servers, named by its SHA-256.
struct FilePart {
  // Sealed files travel in parts of at most this many bytes.
  static constexpr std::int64_t maximumSize = 4'194'304;

  std::string sha256;  // lowercase hex, 64 digits
  std::int64_t size = 0;

  bool operator==(const FilePart&) const = default;

  // Takes sealed bytes; returns them cut into parts of maximumSize (the last one shorter), in
  // order, each with its hash and length; empty bytes give no parts. Never throws.
  static std::vector<FilePart> parts(ByteView sealed);

  // Takes nothing; returns the JSON object with both keys.
  wire::Json toJson() const;
  // Takes a JSON value; returns the part; throws DecodingError for a missing or mistyped key.
  static FilePart fromJson(const wire::Json& json);
};

}  // namespace ruvo
