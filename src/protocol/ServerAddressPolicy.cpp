#include "protocol/ServerAddressPolicy.hpp"

#include <arpa/inet.h>

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace ruvo {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// True when every character of `text` is allowed by RFC 3986 in a URL (unreserved, reserved,
// or "%" followed by two hex digits).
bool hasOnlyURLCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c)) continue;
    switch (c) {
      case ':':
      case '/':
      case '?':
      case '#':
      case '[':
      case ']':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool isValidUTF8(std::string_view text) {
  const QByteArray bytes =
      QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
  QString decoded = QString::fromUtf8(bytes);
  return decoded.toUtf8() == bytes;
}

bool isRefusedIPv4(std::uint32_t a) {
  struct Range {
    std::uint32_t base;
    int prefix;
  };
  static constexpr std::array<Range, 10> refused = {{
      {0x00000000u, 8},   // this network
      {0x0A000000u, 8},   // private
      {0x64400000u, 10},  // carrier-grade NAT
      {0x7F000000u, 8},   // loopback
      {0xA9FE0000u, 16},  // link-local
      {0xAC100000u, 12},  // private
      {0xC0000000u, 24},  // IETF protocol assignments
      {0xC0A80000u, 16},  // private
      {0xC6120000u, 15},  // benchmarking
      {0xE0000000u, 3},   // multicast, reserved and broadcast
  }};
  for (const Range& range : refused) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((a & mask) == range.base) return true;
  }
  return false;
}

std::uint32_t ipv4Number(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

bool isPublicIPv6(const std::array<std::uint8_t, 16>& b) {
  auto allZero = [&](std::size_t from, std::size_t to) {  // inclusive bounds
    for (std::size_t i = from; i <= to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  if (allZero(0, 15)) return false;                                // ::
  if (b[0] == 0xFC || b[0] == 0xFD) return false;                  // fc00::/7 unique local
  if (b[0] == 0x00 && allZero(1, 14) && b[15] == 1) return false;  // ::1
  if (b[0] == 0x00 && !allZero(1, 8)) return true;
  if (allZero(0, 9) && b[10] == 0xFF && b[11] == 0xFF) return !isRefusedIPv4(ipv4Number(&b[12]));
  if (b[0] == 0x00) return true;  // ::2, ::a.b.c.d and the like
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  if (b[0] == 0xFF) return false;                                                  // multicast
  if (b[0] == 0xFE && b[1] >= 0x80) return false;  // link-local and site-local
  return true;
}

bool isPublicName(const QString& name) {
  const QStringList labels = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (labels.size() < 2) return false;
  for (const QString& label : labels) {
    if (label.isEmpty()) return false;
  }
  const QString& last = labels.back();
  const QList<uint> scalars = last.toUcs4();
  if (scalars.size() < 2) return false;
  bool hasLetter = false;
  for (uint scalar : scalars) {
    const auto c = static_cast<char32_t>(scalar);
    if (!QChar::isLetterOrNumber(c) && c != U'-') return false;
    if (QChar::isLetter(c)) hasLetter = true;
  }
  if (!hasLetter) return false;
  if (last.startsWith(QLatin1String("0x"))) {
    bool allHexOrX = true;
    for (uint scalar : scalars) {
      const bool hex = scalar < 0x80 && (isHexDigit(static_cast<char>(scalar)) || scalar == 'x');
      if (!hex) allHexOrX = false;
    }
    if (allHexOrX) return false;  // a hexadecimal number posing as a label, such as 0x7f
  }
  static const std::array<const char*, 11> localNames = {
      "localhost", "local",   "lan",       "home", "internal", "intranet",
      "corp",      "private", "home.arpa", "test", "invalid"};
  for (const char* local : localNames) {
    const QString localName = QString::fromLatin1(local);
    if (name == localName || name.endsWith(QLatin1Char('.') + localName)) return false;
  }
  return true;
}

}  // namespace

std::optional<URLParts> URLParts::parse(std::string_view text) {
  if (!hasOnlyURLCharacters(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  URLParts parts;
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    parts.pathAndRest = std::string(rest);
    return parts;
  }
  rest.remove_prefix(2);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.pathAndRest = authorityEnd == std::string_view::npos
                          ? std::string()
                          : std::string(rest.substr(authorityEnd));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view afterHost;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
    if (!afterHost.empty() && afterHost.front() != ':') return std::nullopt;
    // A bracketed host is an IPv6 literal and nothing else.
    const std::string literal(host.substr(1, host.size() - 2));
    std::array<std::uint8_t, 16> address{};
    if (inet_pton(AF_INET6, literal.c_str(), address.data()) != 1) return std::nullopt;
  } else {
    const std::size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    afterHost =
        portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  if (!afterHost.empty()) {
    afterHost.remove_prefix(1);
    for (char c : afterHost) {
      if (!isDigit(c)) return std::nullopt;
    }
    parts.port = std::string(afterHost);
  }
  if (!host.empty()) parts.host = std::string(host);
  return parts;
}

bool isValidRelayURL(std::string_view text) {
  const std::optional<URLParts> parts = URLParts::parse(text);
  return parts && parts->scheme == "wss" && parts->host.has_value();
}

bool hasPublicHost(std::string_view text) {
  const std::optional<URLParts> parts = URLParts::parse(text);
  if (!parts || !parts->host) return false;
  const std::optional<std::string> decoded = percentDecoded(*parts->host);
  if (!decoded || !isValidUTF8(*decoded)) return false;
  QString host =
      QString::fromUtf8(decoded->data(), static_cast<qsizetype>(decoded->size())).toLower();
  if (host.isEmpty()) return false;
  if (host.size() >= 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
  if (host.endsWith(QLatin1Char('.'))) host.chop(1);

  const QByteArray ascii = host.toUtf8();
  std::array<std::uint8_t, 16> address{};
  // A percent-decoded NUL or other control character would be cut off or misread by resolvers
  // further down ("127.0.0.1%00.example" reaching a C resolver as "127.0.0.1"): no such host is
  // public.
  for (char c : ascii) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (inet_pton(AF_INET, ascii.constData(), address.data()) == 1) {
    return !isRefusedIPv4(ipv4Number(address.data()));
  }
  if (inet_pton(AF_INET6, ascii.constData(), address.data()) == 1) return isPublicIPv6(address);
  return isPublicName(host);
}

}  // namespace ruvo
