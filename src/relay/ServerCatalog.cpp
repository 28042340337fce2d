#include "relay/ServerCatalog.hpp"

#include <algorithm>

#include "relay/ServerListState.hpp"

namespace ruvo {

namespace {

// A listed server joins the usable ones after this long on the list.
constexpr double kListedWaitSeconds = 1'209'600;

bool listContains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

ServerCatalog makeRelays() {
  ServerCatalog catalog;
  catalog.defaults = {"wss://relay.damus.io", "wss://nos.lol", "wss://relay.primal.net",
                      "wss://relay.nostr.band"};
  catalog.backups = {"wss://nostr.mom",
                     "wss://relay.snort.social",
                     "wss://offchain.pub",
                     "wss://nostr.oxtr.dev",
                     "wss://relay.nos.social",
                     "wss://news.nos.social",
                     "wss://nostr-pub.wellorder.net"};
  catalog.retired = {"wss://relay.current.fyi", "wss://nostr.zebedee.cloud",
                     "wss://nostr-relay.wlvs.space", "wss://brb.io"};
  catalog.lastResort = ServerCatalog::lastResortRelays();
  return catalog;
}

ServerCatalog makeFileServers() {
  ServerCatalog catalog;
  catalog.defaults = {"https://blossom.primal.net", "https://nostr.download",
                      "https://blossom.band"};
  catalog.backups = {"https://cdn.nostrcheck.me", "https://files.v0l.io"};
  catalog.retired = {"https://cdn.satellite.earth"};
  return catalog;
}

}  // namespace

const std::set<std::string>& ServerCatalog::lastResortRelays() {
  static const std::set<std::string> urls = {"wss://relay.nos.social", "wss://news.nos.social",
                                             "wss://nostr-pub.wellorder.net"};
  return urls;
}

const ServerCatalog& ServerCatalog::relays() {
  static const ServerCatalog catalog = makeRelays();
  return catalog;
}

const ServerCatalog& ServerCatalog::fileServers() {
  static const ServerCatalog catalog = makeFileServers();
  return catalog;
}

bool ServerCatalog::holds(const std::string& url) const {
  return listContains(defaults, url) || listContains(backups, url) || listContains(retired, url) ||
         listContains(listed, url);
}

std::optional<ServerInfo> ServerCatalog::info(const std::string& url) const {
  const auto& known = ServerInfo::known();
  if (auto found = known.find(url); found != known.end()) return found->second;
  if (auto found = listedInfo.find(url); found != listedInfo.end()) return found->second;
  return std::nullopt;
}

std::set<std::string> ServerCatalog::operatorIDs(const std::vector<std::string>& urls) const {
  std::set<std::string> ids;
  for (const auto& url : urls) {
    if (auto facts = info(url)) ids.insert(facts->operatorID);
  }
  return ids;
}

ServerCatalog ServerCatalog::merging(const ServerListState& state, Kind kind, bool allowed,
                                     Date now) const {
  ServerCatalog result;
  result.defaults = defaults;
  result.backups = backups;
  result.lastResort = lastResort;
  result.retired = retired;
  for (const auto& url : state.withdrawn()) {
    if (!holds(url)) result.retired.push_back(url);
  }
  if (const auto& list = state.list()) {
    const auto& entries = kind == Kind::relays ? list->relays : list->fileServers;
    for (const auto& entry : entries) {
      if (holds(entry.url)) continue;
      result.listed.push_back(entry.url);
      result.listedInfo.emplace(entry.url, entry.info);  // the first entry's facts stay
    }
  }
  result.listedAllowed = allowed;
  if (allowed) {
    for (const auto& url : result.listed) {
      const auto seen = state.firstSeen().find(url);
      if (seen == state.firstSeen().end()) continue;
      if (secondsSince1970(now) - secondsSince1970(seen->second) >= kListedWaitSeconds) {
        result.usableListed.push_back(url);
      }
    }
  }
  return result;
}

std::vector<std::string> ServerCatalog::replacingListed(const std::vector<std::string>& servers,
                                                        const ServerListState& state) const {
  const auto builtIn = [](const std::string& url) {
    return relays().holds(url) || fileServers().holds(url);
  };
  std::set<std::string> onlyListed;
  for (const auto& url : listed) {
    if (!builtIn(url)) onlyListed.insert(url);
  }
  for (const auto& url : state.withdrawn()) {
    if (!builtIn(url)) onlyListed.insert(url);
  }
  std::vector<std::string> spare;
  for (const auto& url : defaults) {
    if (!listContains(servers, url)) spare.push_back(url);
  }
  for (const auto& url : backups) {
    if (!lastResort.contains(url) && !listContains(servers, url)) spare.push_back(url);
  }
  std::vector<std::string> result;
  std::size_t nextSpare = 0;
  for (const auto& server : servers) {
    if (!onlyListed.contains(server)) {
      result.push_back(server);
    } else if (nextSpare < spare.size()) {
      result.push_back(spare[nextSpare++]);
    }
  }
  return result;
}

}  // namespace ruvo
