#include "protocol/FilePart.hpp"

#include <algorithm>

#include "crypto/Hex.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

using namespace wire;

std::vector<FilePart> FilePart::parts(ByteView sealed) {
  std::vector<FilePart> out;
  const auto step = static_cast<std::size_t>(maximumSize);
  for (std::size_t offset = 0; offset < sealed.size(); offset += step) {
    const std::size_t length = std::min(step, sealed.size() - offset);
    const ByteView part = sealed.subspan(offset, length);
    out.push_back(
        FilePart{hexString(platform::SHA256::hash(part)), static_cast<std::int64_t>(length)});
  }
  return out;
}

Json FilePart::toJson() const { return Json{{"sha256", sha256}, {"size", size}}; }

FilePart FilePart::fromJson(const Json& json) {
  requireObject(json, "FilePart");
  return FilePart{required(json, "sha256", readString), required(json, "size", readInt64)};
}

}  // namespace ruvo
