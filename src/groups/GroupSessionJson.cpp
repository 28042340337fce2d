// The stored form of a group session. Dates count seconds from 2001-01-01 UTC; the two maps
// (member id -> receiving chain, index -> skipped key) are flat arrays of key, value, key,
// value..., the form the roster's maps use too.
#include "groups/GroupSession.hpp"

namespace ruvo {

using namespace wire;

namespace {

constexpr double secondsFrom1970To2001 = 978307200.0;

Json dateSince2001(Date date) { return secondsSince1970(date) - secondsFrom1970To2001; }

Date readDateSince2001(const Json& value, const char* key) {
  if (!value.is_number()) throw DecodingError(std::string("expected a date number for ") + key);
  return dateFromSecondsSince1970(value.get<double>() + secondsFrom1970To2001);
}

// The pairs of a flat key, value array; an odd length is malformed.
template <typename Visit>
void forEachPair(const Json& value, const char* key, Visit visit) {
  const Json& list = readArray(value, key);
  if (list.size() % 2 != 0) throw DecodingError(std::string("odd pair list for ") + key);
  for (std::size_t i = 0; i < list.size(); i += 2) visit(list[i], list[i + 1]);
}

Json receivingJson(const GroupSession::Receiving& receiving) {
  Json skipped = Json::array();
  for (const auto& [index, key] : receiving.skipped) {
    skipped.push_back(index);
    skipped.push_back(bytesJson(key));
  }
  return {{"chain", bytesJson(receiving.chain)},
          {"next", receiving.next},
          {"skipped", std::move(skipped)}};
}

GroupSession::Receiving receivingFromJson(const Json& json) {
  requireObject(json, "Receiving");
  GroupSession::Receiving receiving;
  receiving.chain = required(json, "chain", readBytes);
  receiving.next = required(json, "next", readUInt32);
  forEachPair(requiredMember(json, "skipped"), "skipped", [&](const Json& index, const Json& key) {
    receiving.skipped[readUInt32(index, "skipped")] = readBytes(key, "skipped");
  });
  return receiving;
}

Json epochStateJson(const GroupSession::EpochState& state) {
  Json members = Json::array();
  for (const GroupMember& member : state.members) members.push_back(member.toJson());
  Json receiving = Json::array();
  for (const auto& [id, chain] : state.receiving) {
    receiving.push_back(uuidJson(id));
    receiving.push_back(receivingJson(chain));
  }
  Json out = {{"number", state.number},
              {"members", std::move(members)},
              {"relays", state.relays},
              {"addressKey", bytesJson(state.addressKey)},
              {"sendChain", bytesJson(state.sendChain)},
              {"sendIndex", state.sendIndex},
              {"receiving", std::move(receiving)}};
  putOptional(out, "endedAt", state.endedAt, dateSince2001);
  putOptional(out, "shaped", state.shaped, [](bool value) { return Json(value); });
  return out;
}

GroupSession::EpochState epochStateFromJson(const Json& json) {
  requireObject(json, "EpochState");
  GroupSession::EpochState state;
  state.number = required(json, "number", readUInt32);
  for (const Json& member : required(json, "members", readArray)) {
    state.members.push_back(GroupMember::fromJson(member));
  }
  state.relays = required(json, "relays", readStringList);
  state.addressKey = required(json, "addressKey", readBytes);
  state.sendChain = required(json, "sendChain", readBytes);
  state.sendIndex = required(json, "sendIndex", readUInt32);
  forEachPair(requiredMember(json, "receiving"), "receiving",
              [&](const Json& id, const Json& chain) {
                state.receiving[readUuid(id, "receiving")] = receivingFromJson(chain);
              });
  state.endedAt = optional(json, "endedAt", readDateSince2001);
  state.shaped = optional(json, "shaped", readBool);
  return state;
}

}  // namespace

Json GroupSession::toJson() const {
  Json earlier = Json::array();
  for (const EpochState& state : previous) earlier.push_back(epochStateJson(state));
  Json out = {{"v", 1},
              {"groupID", uuidJson(groupID)},
              {"me", uuidJson(me)},
              {"signingKey", bytesJson(signingKey)},
              {"current", epochStateJson(current)},
              {"previous", std::move(earlier)}};
  putOptional(out, "postQuantumSeed", postQuantumSeed,
              [](const Bytes& seed) { return bytesJson(seed); });
  return out;
}

GroupSession GroupSession::fromJson(const Json& json) {
  requireObject(json, "GroupSession");
  GroupSession session;
  session.groupID = required(json, "groupID", readUuid);
  session.me = required(json, "me", readUuid);
  session.signingKey = required(json, "signingKey", readBytes);
  session.current = epochStateFromJson(requiredMember(json, "current"));
  for (const Json& state : required(json, "previous", readArray)) {
    session.previous.push_back(epochStateFromJson(state));
  }
  session.postQuantumSeed = optional(json, "postQuantumSeed", readBytes);
  session.formatVersion = 1;  // "v" is not consulted
  return session;
}

}  // namespace ruvo
