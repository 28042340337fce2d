#pragma once

// Small pieces that the messenger's group operations share: reading and storing a group's
// session, the relays a new epoch may use, and fetches that treat a failure as no result.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "groups/GroupSession.hpp"
#include "model/ChatGroup.hpp"
#include "model/ModelContext.hpp"

namespace ruvo {

// Takes a group; returns its opened session, or nothing when it is absent or does not open or
// decode. Never throws.
std::optional<GroupSession> openGroupSession(const ChatGroup& group);

// Takes a group and a session; seals the session into the group. Throws VaultError(locked) when
// it cannot be sealed (the group keeps its previous session then), so that no caller goes on as
// if an advanced chain had been kept.
void storeGroupSession(ChatGroup& group, const GroupSession& session);

// Takes relay URL texts in the user's order; returns those a group epoch may name: "wss" with a
// public host, at most the first eight. Never throws beyond allocation.
std::vector<std::string> publicGroupRelays(const std::vector<std::string>& relays);

// Takes a group; returns true when its stored state is "active". Never throws.
inline bool groupIsActive(const ChatGroup& group) { return group.stateRaw() == "active"; }

// Takes a context and a condition; returns the matches in no particular order, or nothing when
// the fetch fails. Never throws beyond allocation.
template <typename T>
std::vector<std::shared_ptr<T>> fetchOrNone(const ModelContext& context,
                                            std::function<bool(const T&)> predicate = {}) {
  try {
    FetchDescriptor<T> descriptor;
    descriptor.predicate = std::move(predicate);
    return context.fetch<T>(descriptor);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ruvo
