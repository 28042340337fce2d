#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruvo {

// The bridges of one Tor launch: bridge lines in tor's syntax, the transport that carries them
// and the loopback port of that transport's SOCKS5 server (the transport bridge).
struct BridgeSetting {
  std::vector<std::string> lines;
  std::string transport;
  std::uint16_t port = 0;

  // Takes the lines text of ruvo_tor_set_bridges; returns its lines split at "\n" (a "\r" before
  // it dropped), trimmed of Unicode white space, the empty ones dropped.
  static std::vector<std::string> splitLines(const std::string& text);
  // Takes bridge lines; returns the 64-bit FNV-1a hash of the lines sorted by bytes, each
  // followed by "\n": the same bridges in any order or spacing name the same state folder.
  static std::uint64_t hash(const std::vector<std::string>& lines);
  // Takes a bridge line; returns nothing when tor's bridge-line syntax accepts it, else the
  // reason (optional transport name, address:port, optional fingerprint, key=value arguments
  // that fit the 510 bytes tor can hand a transport).
  static std::optional<std::string> lineError(const std::string& line);
  // Takes a transport name; returns nothing when it is a valid name (a C identifier), else why.
  static std::optional<std::string> transportError(const std::string& transport);
};

}  // namespace ruvo
