/*
 * Turns pasted text into checked, normalised bridge lines of one transport, and decides when a
 * stalled Tor start should move on to other bridges. parse splits the text and passes the kept
 * lines to checkLine, which returns a line in its normal form or throws a BridgeError carrying the
 * line's number. Escalation works apart from this: its caller feeds observe with progress, network
 * state and time, and asks configuration for the bridges of the step it has reached. route goes
 * the other way and tells from a list of lines where they came from.
 */
#include "tor/service/TorBridges.hpp"

#include <arpa/inet.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace ruvo::TorBridges {

namespace {

// rawValue indexes this table with the enum's number, so the order here must follow the
// declaration of Mode.
constexpr std::array<std::string_view, 5> modeRaw = {"automatic", "none", "snowflake", "obfs4",
                                                     "custom"};

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string inQuotes(std::string_view word) { return "\"" + std::string(word) + "\""; }

// The words are views into the line, so its characters must outlive them. Runs of spaces give no
// empty words: "a  b" yields "a" and "b".
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// User-perceived characters; only counted when the byte length could exceed the limit.
std::size_t characterCount(std::string_view line) {
  // UTF-8 text never has more characters than bytes, so a line this short cannot exceed the limit
  // and the costlier count is skipped.
  if (line.size() <= maxLineLength) return line.size();
  const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

bool isPrintableAscii(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

bool isHexFingerprint(std::string_view word) {
  return word.size() == 40 && std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::string_view rawValue(Mode mode) { return modeRaw[static_cast<std::size_t>(mode)]; }

std::optional<Mode> modeFromRaw(std::string_view raw) {
  // A mode left out of allModes is not found here, even if it has a raw value.
  for (Mode mode : allModes()) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

const std::vector<Mode>& allModes() {
  static const std::vector<Mode> modes = {Mode::automatic, Mode::none, Mode::snowflake, Mode::obfs4,
                                          Mode::custom};
  return modes;
}

std::chrono::seconds Escalation::timeAllowed(Step step) {
  switch (step) {
    case Step::tor:
      return std::chrono::seconds(60);
    case Step::snowflake:
      return std::chrono::seconds(180);
    case Step::obfs4:
      return std::chrono::seconds(300);
  }
  return std::chrono::seconds(60);
}

// After the first step the two transports alternate: tor, snowflake, obfs4, snowflake and so on.
// The step without bridges does not come back.
Escalation::Step Escalation::next(Step step) {
  return step == Step::snowflake ? Step::obfs4 : Step::snowflake;
}

BridgeConfiguration Escalation::configuration(Step step, const BuiltInBridges& builtIn) {
  switch (step) {
    case Step::tor:
      return noBridges();
    case Step::snowflake:
      return {"snowflake", builtIn.snowflake};
    case Step::obfs4:
      return {"obfs4", builtIn.obfs4};
  }
  return noBridges();
}

// Needs repeated calls, since time is only compared when one arrives. With step tor, progress 5
// and the network up from second 0, a call at second 59 returns false and one at second 60 moves
// to snowflake and returns true.
bool Escalation::observe(int progress, bool online, Instant now) {
  // At the first step, 6 % means the network answered: Tor is slow there, not blocked.
  const bool stuck = progress <= 99 && online && (step != Step::tor || progress < 6);
  // Going offline or making enough progress discards the time gathered so far, so only an unbroken
  // stuck stretch counts towards the limit.
  if (!stuck) {
    stuckSince.reset();
    return false;
  }
  if (!stuckSince) stuckSince = now;
  if (now - *stuckSince < timeAllowed(step)) return false;
  step = next(step);
  // The new step's time starts at the next stuck call, not at this one.
  stuckSince.reset();
  return true;
}

BridgeError::BridgeError(Kind kind, int line, std::string reason)
    : kind_(kind), line_(line), reason_(std::move(reason)) {
  // The message is composed once, at construction; the line number appears in it for invalid lines
  // alone.
  switch (kind_) {
    case Kind::invalid:
      description_ = "Line " + std::to_string(line_) + ": " + reason_;
      break;
    case Kind::empty:
      description_ = "Paste at least one bridge line.";
      break;
    case Kind::tooMany:
      description_ = "Use at most " + std::to_string(maxBridges) + " bridges.";
      break;
    case Kind::mixedTransports:
      description_ = "All bridges must use the same kind: either obfs4 or snowflake.";
      break;
  }
}

BridgeError BridgeError::invalid(int line, std::string reason) {
  return BridgeError(Kind::invalid, line, std::move(reason));
}

const std::set<std::string>& transports() {
  static const std::set<std::string> names = {"obfs4", "snowflake"};
  return names;
}

const std::set<std::string>& allowedArguments(std::string_view transport) {
  // The transparent comparison std::less<> lets find take a string_view without building a string.
  static const std::map<std::string, std::set<std::string>, std::less<>> byTransport = {
      {"obfs4", {"cert", "iat-mode"}},
      {"snowflake",
       {"fingerprint", "url", "fronts", "front", "ice", "utls-imitate", "utls-nosni", "ampcache",
        "sqsqueue", "sqscreds", "max"}},
  };
  // An unknown transport gets this empty set. It is static because the function returns a
  // reference.
  static const std::set<std::string> none;
  auto found = byTransport.find(transport);
  return found == byTransport.end() ? none : found->second;
}

const BridgeConfiguration& noBridges() {
  static const BridgeConfiguration empty;
  return empty;
}

// route compares whole lines, so these must stay in the form checkLine produces: transport in
// lower case, single spaces. Otherwise a pasted copy would count as the user's own bridges.
const std::vector<std::string>& snowflakeBridges() {
  static const std::vector<std::string> lines = {
      "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
      "fingerprint=2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
      "url=https://1098762253.rsc.cdn77.org/ fronts=www.cdn77.com,www.phpmyadmin.net "
      "ice=stun:stun.antisip.com:3478,stun:stun.epygi.com:3478,stun:stun.uls.co.za:3478,"
      "stun:stun.voipgate.com:3478,stun:stun.mixvoip.com:3478,stun:stun.nextcloud.com:3478,"
      "stun:stun.bethesda.net:3478,stun:stun.nextcloud.com:443 utls-imitate=hellorandomizedalpn",
      "snowflake 192.0.2.4:80 8838024498816A039FCBBAB14E6F40A0843051FA "
      "fingerprint=8838024498816A039FCBBAB14E6F40A0843051FA "
      "url=https://1098762253.rsc.cdn77.org/ fronts=www.cdn77.com,www.phpmyadmin.net "
      "ice=stun:stun.antisip.com:3478,stun:stun.epygi.com:3478,stun:stun.uls.co.za:3478,"
      "stun:stun.voipgate.com:3478,stun:stun.mixvoip.com:3478,stun:stun.nextcloud.com:3478,"
      "stun:stun.bethesda.net:3478,stun:stun.nextcloud.com:443 utls-imitate=hellorandomizedalpn",
  };
  return lines;
}

const std::vector<std::string>& obfs4Bridges() {
  static const std::vector<std::string> lines = {
      "obfs4 192.95.36.142:443 CDF2E852BF539B82BD10E27E9115A31734E378C2 "
      "cert=qUVQ0srL1JI/vO6V6m/24anYXiJD3QP2HgzUKQtQ7GRqqUvs7P+tG43RtAqdhLOALP7DJQ iat-mode=1",
      "obfs4 37.218.245.14:38224 D9A82D2F9C2F65A18407B1D2B764F130847F8B5D "
      "cert=bjRaMrr1BRiAW8IE9U5z27fQaYgOhX1UCmOpg2pFpoMvo6ZgQMzLsaTzzQNTlm7hNcb+Sg iat-mode=0",
      "obfs4 85.31.186.98:443 011F2599C0E9B27EE74B353155E244813763C3E5 "
      "cert=ayq0XzCwhpdysn5o0EyDUbmSOx3X/oTEbzDMvczHOdBJKlvIdHHLJGkZARtT4dcBFArPPg iat-mode=0",
      "obfs4 85.31.186.26:443 91A6354697E6B02A386312F68D82CF86824D3606 "
      "cert=PBwr+S8JTVZo6MPdHnkTwXJPILWADLqfMGoVvhZClMq/Urndyd42BwX9YFJHZnBB3H0XCw iat-mode=0",
      "obfs4 193.11.166.194:27015 2D82C2E354D531A68469ADF7F878FA6060C6BACA "
      "cert=4TLQPJrTSaDffMK7Nbao6LC7G9OW/NHkUwIdjLSS3KYf0Nv4/nQiiI8dY2TcsQx01NniOg iat-mode=0",
  };
  return lines;
}

const BuiltInBridges& builtInBridges() {
  static const BuiltInBridges both{snowflakeBridges(), obfs4Bridges()};
  return both;
}

bool isAddressWithPort(std::string_view word) {
  // The last colon separates the port, because an IPv6 host contains colons itself.
  const std::size_t colon = word.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view portText = word.substr(colon + 1);
  // An integer parse takes one leading sign.
  if (!portText.empty() && (portText.front() == '+' || portText.front() == '-')) {
    // from_chars refuses a plus sign, so it is removed first: "+443" reads as 443, while "-443" is
    // refused here. "+-5" still parses, as -5, and fails the range check.
    const bool negative = portText.front() == '-';
    portText.remove_prefix(1);
    if (negative && !portText.empty()) return false;
  }
  if (portText.empty()) return false;
  long port = 0;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Parsing must consume the whole text, so "443x" fails although its digits are valid.
  if (error != std::errc() || end != portText.data() + portText.size()) return false;
  if (port < 1 || port > 65535) return false;

  std::string host(word.substr(0, colon));
  // Only a host in brackets is tried as IPv6. One without them goes to the IPv4 test and fails
  // there, and host names fail both, as inet_pton does no look-up.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// The checks run from general to specific and the first failure is thrown, so their order decides
// which message the user sees. Later steps rely on earlier ones: words are indexed only after
// their number is known.
std::string checkLine(std::string_view line, int number) {
  auto fail = [number](std::string reason) {
    return BridgeError::invalid(number, std::move(reason));
  };
  if (characterCount(line) > maxLineLength) throw fail("the line is too long.");
  if (!isPrintableAscii(line)) {
    throw fail("bridge lines contain only plain letters, digits and punctuation.");
  }
  std::vector<std::string_view> words = splitAtSpaces(line);
  if (words.empty()) throw fail("the line is empty.");
  // The leading keyword is optional and matched in any case. A line holding nothing else becomes
  // empty, hence the second test.
  if (lowercased(words.front()) == "bridge") words.erase(words.begin());
  if (words.empty()) throw fail("the line is empty.");

  const std::string transport = lowercased(words[0]);
  if (!transports().contains(transport)) {
    // A first word with a colon looks like an address, so the message says that the transport is
    // absent instead of quoting the word as an unknown one.
    if (transport.find(':') != std::string::npos) {
      throw fail("only obfs4 and snowflake bridges work here; this one has no transport.");
    }
    throw fail(inQuotes(words[0]) + " bridges aren't supported; use obfs4 or snowflake.");
  }
  if (words.size() < 3) throw fail("a bridge line needs an address and a fingerprint.");
  if (!isAddressWithPort(words[1]))
    throw fail(inQuotes(words[1]) + " isn't an IP address with a port.");
  if (!isHexFingerprint(words[2])) throw fail("the fingerprint must be 40 hexadecimal digits.");

  const std::set<std::string>& allowed = allowedArguments(transport);
  std::set<std::string> seen;
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // The first equals sign ends the key, so a value may contain more of them. "=x" and "cert="
    // are both refused, for want of a key or a value.
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == word.size()) {
      throw fail(inQuotes(word) + " isn't a setting like key=value.");
    }
    // Keys are compared as typed, unlike the transport: "Cert=x" is not accepted for "cert".
    const std::string key(word.substr(0, equals));
    if (!allowed.contains(key)) {
      throw fail(inQuotes(key) + " isn't one of the " + transport + " settings.");
    }
    if (!seen.insert(key).second) throw fail(inQuotes(key) + " appears twice.");
  }
  if (transport == "obfs4" && !seen.contains("cert")) {
    throw fail("an obfs4 bridge needs its cert=\u2026 value.");
  }

  // Rebuilding from the words drops the keyword and extra spaces: "Bridge OBFS4  A F cert=x"
  // becomes "obfs4 A F cert=x". Only the transport changes case.
  std::string normalised = transport;
  for (std::size_t i = 1; i < words.size(); ++i) {
    normalised += ' ';
    normalised += words[i];
  }
  return normalised;
}

BridgeConfiguration parse(std::string_view text) {
  // Pieces between line feeds, numbered by position. A CR LF pair is one character, not a
  // line break, so such a piece keeps its CR and fails the printable test.
  std::vector<std::pair<int, std::string>> kept;
  std::size_t start = 0;
  int number = 0;
  while (true) {
    // The test for split == 0 keeps a line feed at the very start from reading before the text.
    std::size_t split = start;
    while (split < text.size() &&
           !(text[split] == '\n' && (split == 0 || text[split - 1] != '\r'))) {
      ++split;
    }
    ++number;
    const std::string_view piece = text.substr(start, split - start);
    const QString trimmed =
        QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())).trimmed();
    if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#'))) {
      kept.emplace_back(number, trimmed.toStdString());
    }
    // Leaving the loop after the piece is handled lets the last line count without a line feed. A
    // text that ends in one gives a final empty piece, which is not kept.
    if (split >= text.size()) break;
    start = split + 1;
  }
  if (kept.empty()) throw BridgeError::empty();
  // The limit is tested before any line is checked, so a list that is too long is reported as such
  // even if its lines are also malformed.
  if (kept.size() > maxBridges) throw BridgeError::tooMany();

  BridgeConfiguration result;
  for (const auto& [lineNumber, line] : kept) {
    std::string normalised = checkLine(line, lineNumber);
    // checkLine has put the transport first and in lower case, so "OBFS4" and "obfs4" lines count
    // as the same kind. The first line sets the kind for the rest.
    const std::string transport = normalised.substr(0, normalised.find(' '));
    if (!result.lines.empty() && transport != result.transport) {
      throw BridgeError::mixedTransports();
    }
    result.transport = transport;
    result.lines.push_back(std::move(normalised));
  }
  return result;
}

std::optional<Route> route(const std::vector<std::string>& lines, const BuiltInBridges& builtIn) {
  if (lines.empty()) return std::nullopt;
  // Equality covers content, number and order of the lines, so a built-in list with one line
  // removed or two swapped is reported as ownBridges.
  if (lines == builtIn.snowflake) return Route::snowflake;
  if (lines == builtIn.obfs4) return Route::obfs4;
  return Route::ownBridges;
}

}  // namespace ruvo::TorBridges
