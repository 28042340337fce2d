#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Date.hpp"
#include "protocol/NostrEvent.hpp"
#include "relay/ServerInfo.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo {

// What the app keeps of the signed server list: the accepted event with its verified list, when
// each listed URL first appeared, and the URLs that have left the list (at most 128, the earliest
// departures first). A stored state is verified again whenever it is read.
class ServerListState {
 public:
  static constexpr std::size_t kMaximumWithdrawn = 128;

  const std::optional<NostrEvent>& event() const noexcept { return event_; }
  const std::map<std::string, Date>& firstSeen() const noexcept { return firstSeen_; }
  const std::vector<std::string>& withdrawn() const noexcept { return withdrawn_; }
  const std::optional<SignedServerList>& list() const noexcept { return list_; }

  // Takes an event, the keys and the date; returns true and takes the event's list when it
  // verifies and its version is greater than the stored one's; false, changing nothing,
  // otherwise. Never throws beyond allocation.
  bool accept(const NostrEvent& event, const SignedServerList::Keys& keys, Date now);
  // Takes nothing; returns the listed and withdrawn URLs that no built-in catalog holds: the
  // servers that must never be contacted without a proxy.
  std::set<std::string> allURLs() const;
  // Takes a URL; returns the facts of its entry (relays first, then file servers), or nothing.
  std::optional<ServerInfo> serverInfo(const std::string& url) const;

  bool operator==(const ServerListState&) const = default;

  // Takes nothing; returns the stored JSON ("event" when present, "firstSeen" with dates as
  // seconds since 2001-01-01 UTC, "withdrawn").
  nlohmann::json toJson() const;
  // Takes stored JSON and the keys to verify with (nothing: no keys); returns the state, empty
  // when the stored event is missing or no longer verifies. Throws DecodingError only when the
  // value is not an object.
  static ServerListState fromJson(
      const nlohmann::json& json,
      const std::optional<SignedServerList::Keys>& keys = SignedServerList::Keys::builtIn());
  // Takes the stored bytes; returns the state, or the empty state when they are not a JSON
  // object. Verifies with the built-in keys. Never throws.
  static ServerListState decode(std::string_view bytes);
  // Takes nothing; returns the JSON text to store. Never throws beyond allocation.
  std::string encode() const;

 private:
  std::optional<NostrEvent> event_;
  std::map<std::string, Date> firstSeen_;
  std::vector<std::string> withdrawn_;
  std::optional<SignedServerList> list_;
};

}  // namespace ruvo
