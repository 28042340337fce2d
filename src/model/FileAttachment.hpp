#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/UploadProgress.hpp"
#include "platform/Bytes.hpp"
#include "protocol/FilePart.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// The file of one message, sent or received: what it is, how to open it, where its parts lie and
// how far its upload got. Kept sealed in ChatMessage::sealedFile.
struct FileAttachment {
  std::string name;
  std::string type;
  std::int64_t size = 0;
  Bytes key;
  std::string sha256;
  std::vector<FilePart> parts;
  std::vector<std::string> servers;
  UploadProgress upload;
  bool serverCopiesDeleted = false;
  std::int64_t formatVersion = 1;  // written as "v"; every attachment, decoded ones too, holds 1

  bool operator==(const FileAttachment&) const = default;

  // Takes nothing; returns the JSON object with exactly the ten keys. Never throws.
  wire::Json toJson() const;
  // Takes a JSON value; returns the attachment ("v" is not read; servers, upload and
  // serverCopiesDeleted default when missing or null); throws DecodingError.
  static FileAttachment fromJson(const wire::Json& json);
};

}  // namespace ruvo
