#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"
#include "protocol/FilePart.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// A file handed to a contact or a group: where its sealed parts lie, how to check and open them,
// and what the file is.
struct FileOffer {
  // Limits of an acceptable offer.
  static constexpr std::int64_t maximumFileSize = 26'214'400;
  static constexpr std::size_t maximumParts = 13;
  static constexpr std::size_t maximumServers = 5;

  QUuid id;
  std::string name;
  std::string type;  // uniform type identifier; "public.data" when unknown
  std::int64_t size = 0;
  Bytes key;
  std::string sha256;  // of the whole sealed file, hex
  std::vector<FilePart> parts;
  std::vector<std::string> servers;
  Date sentAt;
  std::optional<std::int64_t> ttl;

  bool operator==(const FileOffer&) const = default;

  // Takes nothing; returns true when every size and count is within bounds, the hashes are hex
  // and every server is an https URL with a public host. Never throws.
  bool isAcceptable() const;

  // Takes nothing; returns the JSON object ("ttl" left out when absent).
  wire::Json toJson() const;
  // Takes a JSON value; returns the offer; throws DecodingError for a missing or mistyped key.
  static FileOffer fromJson(const wire::Json& json);
};

}  // namespace ruvo
