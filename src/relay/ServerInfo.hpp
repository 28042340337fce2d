#pragma once

#include <map>
#include <optional>
#include <string>

namespace ruvo {

// What the app's makers know about who runs a relay or a file server. The operator ID is what
// keeps two servers of one operator from being in use together.
struct ServerInfo {
  std::string operatorName;  // who runs the server, as shown to the user
  std::string operatorID;    // short lowercase identifier; equal IDs mean one operator
  std::string hosting;       // who hosts the machine
  std::string country;       // where the machine (or the operating company) is
  std::optional<std::string> website;
  std::optional<std::string> terms;
  std::optional<std::string> note;  // a warning about the server

  bool operator==(const ServerInfo&) const = default;

  // Takes nothing; returns the built-in facts of the built-in catalogs' servers, keyed by the
  // exact URL texts of the catalogs. Made once, on first use; never throws beyond allocation.
  static const std::map<std::string, ServerInfo>& known();
};

}  // namespace ruvo
