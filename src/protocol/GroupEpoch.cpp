#include "protocol/GroupEpoch.hpp"

namespace ruvo {

using namespace wire;

Json GroupEpoch::toJson() const {
  Json memberList = Json::array();
  for (const GroupMember& member : members) memberList.push_back(member.toJson());
  Json out = {{"number", number},
              {"secret", bytesJson(secret)},
              {"members", std::move(memberList)},
              {"relays", relays}};
  putOptional(out, "shaped", shaped, [](bool value) { return Json(value); });
  return out;
}

GroupEpoch GroupEpoch::fromJson(const Json& json) {
  requireObject(json, "GroupEpoch");
  GroupEpoch epoch;
  epoch.number = required(json, "number", readUInt32);
  epoch.secret = required(json, "secret", readBytes);
  for (const Json& member : required(json, "members", readArray)) {
    epoch.members.push_back(GroupMember::fromJson(member));
  }
  epoch.relays = required(json, "relays", readStringList);
  epoch.shaped = optional(json, "shaped", readBool);
  return epoch;
}

}  // namespace ruvo
