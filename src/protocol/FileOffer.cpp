#include "protocol/FileOffer.hpp"

#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

using namespace wire;

namespace {

bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool isAcceptableServer(const std::string& server) {
  const std::optional<URLParts> parts = URLParts::parse(server);
  return parts && parts->scheme == "https" && parts->host && hasPublicHost(server);
}

}  // namespace

bool FileOffer::isAcceptable() const {
  if (key.size() != 32) return false;
  if (!isHexDigest(sha256)) return false;
  if (size < 0 || size > maximumFileSize) return false;
  if (parts.empty() || parts.size() > maximumParts) return false;
  for (const FilePart& part : parts) {
    if (!isHexDigest(part.sha256) || part.size < 1 || part.size > FilePart::maximumSize) {
      return false;
    }
  }
  if (servers.empty() || servers.size() > maximumServers) return false;
  for (const std::string& server : servers) {
    if (!isAcceptableServer(server)) return false;
  }
  return true;
}

Json FileOffer::toJson() const {
  Json partList = Json::array();
  for (const FilePart& part : parts) partList.push_back(part.toJson());
  Json out = {{"id", uuidJson(id)},
              {"name", name},
              {"type", type},
              {"size", size},
              {"key", bytesJson(key)},
              {"sha256", sha256},
              {"parts", std::move(partList)},
              {"servers", servers},
              {"sentAt", dateJson(sentAt)}};
  putOptional(out, "ttl", ttl, [](std::int64_t value) { return Json(value); });
  return out;
}

FileOffer FileOffer::fromJson(const Json& json) {
  requireObject(json, "FileOffer");
  FileOffer offer;
  offer.id = required(json, "id", readUuid);
  offer.name = required(json, "name", readString);
  offer.type = required(json, "type", readString);
  offer.size = required(json, "size", readInt64);
  offer.key = required(json, "key", readBytes);
  offer.sha256 = required(json, "sha256", readString);
  for (const Json& part : required(json, "parts", readArray)) {
    offer.parts.push_back(FilePart::fromJson(part));
  }
  offer.servers = required(json, "servers", readStringList);
  offer.sentAt = required(json, "sentAt", readDate);
  offer.ttl = optional(json, "ttl", readInt64);
  return offer;
}

}  // namespace ruvo
