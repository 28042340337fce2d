#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/Date.hpp"
#include "relay/ServerInfo.hpp"

namespace ruvo {

class ServerListState;

// The curated knowledge about servers of one kind: which a fresh list starts with, which stand
// ready as backups, which are retired, which relays are kept for last, and which further servers
// the signed server list offers. Read-only once made; the operations make new catalogs.
struct ServerCatalog {
  enum class Kind { relays, fileServers };

  std::vector<std::string> defaults;
  std::vector<std::string> backups;
  std::vector<std::string> retired;
  std::set<std::string> lastResort;  // a subset of backups
  std::vector<std::string> listed;
  std::vector<std::string> usableListed;
  bool listedAllowed = true;
  std::map<std::string, ServerInfo> listedInfo;

  bool operator==(const ServerCatalog&) const = default;

  // Take nothing; return the built-in catalogs, made once on first use. Never throw.
  static const ServerCatalog& relays();
  static const ServerCatalog& fileServers();
  // Takes nothing; returns the three last-resort relays (the last three relay backups).
  static const std::set<std::string>& lastResortRelays();

  // Takes a URL; returns whether it is one of defaults, backups, retired or listed.
  bool holds(const std::string& url) const;
  // Takes a URL; returns its facts from ServerInfo::known, else from listedInfo, else nothing.
  std::optional<ServerInfo> info(const std::string& url) const;
  // Takes URLs; returns the operator IDs of those that info knows.
  std::set<std::string> operatorIDs(const std::vector<std::string>& urls) const;

  // Takes the stored server list, the kind of this built-in catalog, whether listed servers may
  // be used and the current date; returns the catalog with the list's servers of that kind
  // listed (usable 14 days after they were first seen, and only while allowed) and every
  // withdrawn URL retired. Never throws beyond allocation.
  ServerCatalog merging(const ServerListState& state, Kind kind, bool allowed, Date now) const;
  // Takes the servers in use and the stored list; returns them with every server that only the
  // list knows (listed or withdrawn) replaced in place by an unused default or non-last-resort
  // backup, or dropped when none is left. Never throws beyond allocation.
  std::vector<std::string> replacingListed(const std::vector<std::string>& servers,
                                           const ServerListState& state) const;
};

}  // namespace ruvo
