#include "protocol/GroupMember.hpp"

namespace ruvo {

using namespace wire;

Json GroupMember::toJson() const {
  Json out = {{"id", uuidJson(id)}, {"name", name}, {"signingKey", bytesJson(signingKey)}};
  putOptional(out, "postQuantumKeyHash", postQuantumKeyHash,
              [](const Bytes& hash) { return bytesJson(hash); });
  return out;
}

GroupMember GroupMember::fromJson(const Json& json) {
  requireObject(json, "GroupMember");
  return GroupMember{
      .id = required(json, "id", readUuid),
      .name = required(json, "name", readString),
      .signingKey = required(json, "signingKey", readBytes),
      .postQuantumKeyHash = optional(json, "postQuantumKeyHash", readBytes),
  };
}

}  // namespace ruvo
