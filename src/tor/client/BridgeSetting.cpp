#include "tor/client/BridgeSetting.hpp"

#include <arpa/inet.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <sstream>

namespace ruvo {
namespace {

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The <cctype> tests take an unsigned char's value: a byte past 0x7f passed as a char is negative.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool isAddressAndPort(const std::string& token) {
  const auto colon = token.rfind(':');
  if (colon == std::string::npos || colon + 1 == token.size()) return false;
  const std::string portText = token.substr(colon + 1);
  if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isDigit)) return false;
  const int port = std::stoi(portText);
  if (port < 1 || port > 65535) return false;
  std::string host = token.substr(0, colon);
  unsigned char buffer[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
  }
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

bool isFingerprint(std::string token) {
  if (!token.empty() && token[0] == '$') token.erase(0, 1);
  return token.size() == 40 && std::all_of(token.begin(), token.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

std::vector<std::string> BridgeSetting::splitLines(const std::string& text) {
  std::vector<std::string> out;
  const QStringList lines = QString::fromStdString(text).split('\n');
  for (QString line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    // QString::trimmed uses QChar::isSpace, which is the Unicode White_Space property.
    line = line.trimmed();
    if (!line.isEmpty()) out.push_back(line.toStdString());
  }
  return out;
}

std::uint64_t BridgeSetting::hash(const std::vector<std::string>& lines) {
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t h = 14695981039346656037ULL;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ULL;
  };
  for (const auto& line : sorted) {
    for (unsigned char c : line) mix(c);
    mix('\n');
  }
  return h;
}

std::optional<std::string> BridgeSetting::lineError(const std::string& line) {
  // tor reads its configuration line by line: a control character could smuggle in an option.
  if (std::any_of(line.begin(), line.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::string("the line holds a control character");
  }
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  std::size_t i = 0;
  bool hasTransport = false;
  if (i < tokens.size() && !isAddressAndPort(tokens[i])) {
    if (!isIdentifier(tokens[i]))
      return "\"" + tokens[i] + "\" is neither a transport nor an address";
    hasTransport = true;
    ++i;
  }
  if (i >= tokens.size()) return std::string("the line has no address");
  if (!isAddressAndPort(tokens[i])) return "\"" + tokens[i] + "\" is not an address and port";
  ++i;
  if (i < tokens.size() && isFingerprint(tokens[i])) ++i;
  std::size_t argumentBytes = 0;
  for (; i < tokens.size(); ++i) {
    const auto equals = tokens[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      return "\"" + tokens[i] + "\" is not a key=value argument";
    }
    if (!hasTransport) return std::string("arguments need a transport");
    // As the transport receives them: ";" between entries, ";" and "\" escaped.
    argumentBytes += (argumentBytes ? 1 : 0) + tokens[i].size() +
                     std::count_if(tokens[i].begin(), tokens[i].end(),
                                   [](char c) { return c == ';' || c == '\\'; });
  }
  if (argumentBytes > 510) return std::string("the arguments are longer than 510 bytes");
  return std::nullopt;
}

std::optional<std::string> BridgeSetting::transportError(const std::string& transport) {
  if (isIdentifier(transport)) return std::nullopt;
  return "\"" + transport + "\" is not a transport name";
}

}  // namespace ruvo
