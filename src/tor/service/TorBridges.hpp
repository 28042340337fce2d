#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

// A bridge configuration: the transport ("obfs4", "snowflake", or empty for none) and its
// bridge lines, in order, all of that transport.
struct BridgeConfiguration {
  std::string transport;
  std::vector<std::string> lines;
  bool operator==(const BridgeConfiguration&) const = default;
};

// Everything known about Tor bridges short of running them: the user's choice, the route in use,
// the automatic escalation record, the built-in lines and the checker of pasted lines. Pure
// values and functions; the constants are built once on first use.
namespace TorBridges {

// The stored bridge choice.
enum class Mode { automatic, none, snowflake, obfs4, custom };
// Takes a mode; returns its raw text ("automatic", ...). Never throws.
std::string_view rawValue(Mode mode);
// Takes a text; returns the mode whose raw text it is exactly, or nothing. Never throws.
std::optional<Mode> modeFromRaw(std::string_view raw);
// Every mode, in declaration order.
const std::vector<Mode>& allModes();

// The kind of bridge route in use.
enum class Route { snowflake, obfs4, ownBridges };

// The built-in lines of each transport: the automatic mode's bridges, and what names a route
// snowflake or obfs4. Tests may stand other lines in.
struct BuiltInBridges {
  std::vector<std::string> snowflake;
  std::vector<std::string> obfs4;
};

// The record of the automatic escalation: the step tried now, and since when Tor has been seen
// stuck at it (an instant of the continuous clock).
struct Escalation {
  enum class Step { tor, snowflake, obfs4 };
  using Instant = std::chrono::nanoseconds;

  Step step = Step::tor;
  std::optional<Instant> stuckSince;

  bool operator==(const Escalation&) const = default;

  // Takes a step; returns how long Tor may be stuck at it: 60, 180 or 300 s. Never throws.
  static std::chrono::seconds timeAllowed(Step step);
  // Takes a step; returns the one after it (obfs4 goes back to snowflake). Never throws.
  static Step next(Step step);
  // Takes a step and the built-in lines; returns the bridge configuration the step runs. Never
  // throws beyond allocation.
  static BridgeConfiguration configuration(Step step, const BuiltInBridges& builtIn);

  // Takes Tor's progress (percent), whether the machine is online and the continuous time;
  // records the poll and returns true when the escalation moved to the next step (Tor must then
  // restart with that step's configuration). Never throws.
  bool observe(int progress, bool online, Instant now);
};

// A pasted bridge text that cannot be used, with the text shown to the user.
class BridgeError : public std::exception {
 public:
  enum class Kind { invalid, empty, tooMany, mixedTransports };

  // Takes a 1-based line number and the reason; returns the `invalid` error.
  static BridgeError invalid(int line, std::string reason);
  static BridgeError empty() { return BridgeError(Kind::empty, 0, {}); }
  static BridgeError tooMany() { return BridgeError(Kind::tooMany, 0, {}); }
  static BridgeError mixedTransports() { return BridgeError(Kind::mixedTransports, 0, {}); }

  Kind kind() const noexcept { return kind_; }
  int line() const noexcept { return line_; }
  const std::string& reason() const noexcept { return reason_; }
  // The user-facing text ("Line 3: the line is empty.", "Paste at least one bridge line.", ...).
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const BridgeError& other) const noexcept {
    return kind_ == other.kind_ && line_ == other.line_ && reason_ == other.reason_;
  }

 private:
  BridgeError(Kind kind, int line, std::string reason);
  Kind kind_;
  int line_;
  std::string reason_;
  std::string description_;
};

inline constexpr std::size_t maxBridges = 20;
inline constexpr std::size_t maxLineLength = 1500;

// The transports that work here: "obfs4" and "snowflake".
const std::set<std::string>& transports();
// Takes a transport; returns the setting keys its lines may carry (empty for another transport).
const std::set<std::string>& allowedArguments(std::string_view transport);

// The empty configuration, the built-in Snowflake (2) and obfs4 (5) lines, and both together.
const BridgeConfiguration& noBridges();
const std::vector<std::string>& snowflakeBridges();
const std::vector<std::string>& obfs4Bridges();
const BuiltInBridges& builtInBridges();

// Takes pasted text; returns its transport and normalised lines. Throws BridgeError: `empty` or
// `tooMany` before any line is checked, else the first failing line, or `mixedTransports` at the
// first line whose transport differs from the one before.
BridgeConfiguration parse(std::string_view text);
// Takes one trimmed line and its number; returns the normalised line (transport lower-cased, no
// "bridge" prefix, single spaces). Throws BridgeError::invalid with the first failing reason.
std::string checkLine(std::string_view line, int number);
// Takes a word; returns true for a dotted IPv4 address or a bracketed IPv6 address followed by
// ":" and a port from 1 to 65535. Host names fail. Never throws.
bool isAddressWithPort(std::string_view word);
// Takes bridge lines and the built-in lines; returns their route: none for no lines, snowflake or
// obfs4 for exactly the built-in list of that kind, ownBridges otherwise. Never throws.
std::optional<Route> route(const std::vector<std::string>& lines,
                           const BuiltInBridges& builtIn = builtInBridges());

}  // namespace TorBridges
}  // namespace ruvo
