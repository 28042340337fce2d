#include "protocol/GroupEpoch.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <set>

#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

using namespace wire;

namespace {

// User-perceived characters (grapheme clusters), not bytes or scalars.
std::size_t characterCount(const std::string& text) {
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded);
  std::size_t count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

bool isAcceptableMember(const GroupMember& member) {
  return member.signingKey.size() == 32 &&
         characterCount(member.name) <= GroupEpoch::maximumNameCharacters &&
         (!member.postQuantumKeyHash || member.postQuantumKeyHash->size() == 32);
}

}  // namespace

bool GroupEpoch::isAcceptable() const {
  if (secret.size() != 32) return false;
  if (members.empty() || members.size() > maximumMembers) return false;
  std::set<QUuid> ids;
  for (const GroupMember& member : members) {
    if (!ids.insert(member.id).second) return false;
  }
  for (const GroupMember& member : members) {
    if (!isAcceptableMember(member)) return false;
  }
  if (relays.empty() || relays.size() > maximumRelays) return false;
  for (const std::string& relay : relays) {
    if (!isValidRelayURL(relay) || !hasPublicHost(relay)) return false;
  }
  return true;
}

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
