/*
 * Reading a session turns each failure into an empty result, while storing one throws, so a caller
 * can pass over a group it cannot open but cannot miss a session that was not kept.
 */
#include "messenger/GroupSupport.hpp"

#include "crypto/VaultError.hpp"
#include "protocol/GroupEpoch.hpp"
#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

std::optional<GroupSession> openGroupSession(const ChatGroup& group) {
  try {
    const std::optional<nlohmann::json> coded = group.session();
    if (!coded) return std::nullopt;
    return GroupSession::fromJson(*coded);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void storeGroupSession(ChatGroup& group, const GroupSession& session) {
  if (!group.setSession(session.toJson())) throw VaultError(VaultError::Case::locked);
}

std::vector<std::string> publicGroupRelays(const std::vector<std::string>& relays) {
  std::vector<std::string> usable;
  for (const std::string& relay : relays) {
    // Only accepted relays count towards the limit, so unusable ones take no place.
    if (usable.size() == GroupEpoch::maximumRelays) break;
    if (isValidRelayURL(relay) && hasPublicHost(relay)) usable.push_back(relay);
  }
  return usable;
}

}  // namespace ruvo
