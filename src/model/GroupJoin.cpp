#include "model/GroupJoin.hpp"

namespace ruvo {

wire::Json GroupJoin::toJson() const {
  wire::Json json{{"memberID", wire::uuidJson(memberID)},
                  {"signingKey", wire::bytesJson(signingKey)},
                  {"name", name}};
  if (invitedWith) json["invitedWith"] = *invitedWith;
  wire::putOptional(json, "invitation", invitation, wire::uuidJson);
  if (postQuantumSeed) json["postQuantumSeed"] = wire::bytesJson(*postQuantumSeed);
  return json;
}

GroupJoin GroupJoin::fromJson(const wire::Json& json) {
  const wire::Json& object = wire::requireObject(json, "GroupJoin");
  GroupJoin join;
  join.memberID = wire::required(object, "memberID", wire::readUuid);
  join.signingKey = wire::required(object, "signingKey", wire::readBytes);
  join.name = wire::required(object, "name", wire::readString);
  join.invitedWith = wire::optional(object, "invitedWith", wire::readStringList);
  join.invitation = wire::optional(object, "invitation", wire::readUuid);
  join.postQuantumSeed = wire::optional(object, "postQuantumSeed", wire::readBytes);
  return join;
}

}  // namespace ruvo
