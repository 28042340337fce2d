#include "model/GroupRoster.hpp"

namespace ruvo {

namespace {

wire::Json pairsJson(const std::map<QUuid, QUuid>& map) {
  wire::Json list = wire::Json::array();
  for (const auto& [key, value] : map) {
    list.push_back(wire::uuidJson(key));
    list.push_back(wire::uuidJson(value));
  }
  return list;
}

std::map<QUuid, QUuid> readPairs(const wire::Json& value, const char* key) {
  const wire::Json& list = wire::readArray(value, key);
  if (list.size() % 2 != 0) {
    throw DecodingError(std::string(key) + ": expected key/value pairs, found an odd count");
  }
  std::map<QUuid, QUuid> map;
  for (std::size_t i = 0; i < list.size(); i += 2) {
    map[wire::readUuid(list[i], key)] = wire::readUuid(list[i + 1], key);
  }
  return map;
}

}  // namespace

wire::Json GroupRoster::toJson() const {
  wire::Json json{{"contacts", pairsJson(contacts)}, {"invited", wire::uuidListJson(invited)}};
  wire::putOptional(json, "invitations", invitations, pairsJson);
  wire::putOptional(json, "departed", departed, wire::uuidListJson);
  return json;
}

GroupRoster GroupRoster::fromJson(const wire::Json& json) {
  const wire::Json& object = wire::requireObject(json, "GroupRoster");
  GroupRoster roster;
  roster.contacts = wire::required(object, "contacts", readPairs);
  roster.invited = wire::required(object, "invited", wire::readUuidList);
  roster.invitations = wire::optional(object, "invitations", readPairs);
  roster.departed = wire::optional(object, "departed", wire::readUuidList);
  return roster;
}

}  // namespace ruvo
