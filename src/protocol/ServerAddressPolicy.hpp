#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruvo {

// The parts of a URL text that the address policy and its callers look at. The text is split
// by RFC 3986 itself rather than by a library that normalises it: a scheme written in capitals
// stays in capitals and a short IPv4 form such as "127.1" stays as written.
struct URLParts {
  std::string scheme;               // as written, without the ":"
  std::optional<std::string> host;  // percent-encoded, as written; absent without an authority
  std::optional<std::string> port;  // digits only, possibly empty
  std::string pathAndRest;          // everything after the authority

  // Splits `text`; nothing when it is not a URL (no scheme, a character outside RFC 3986, a bad
  // percent escape, a malformed bracketed host or port). Never throws.
  static std::optional<URLParts> parse(std::string_view text);
};

// Takes a text; true when it is a URL whose scheme is exactly "wss" and that has a host. The
// port, path, query and whether the host is public are not checked. Never throws.
bool isValidRelayURL(std::string_view text);

// Takes a URL text; true when its host is a public Internet host: no private, loopback,
// link-local, carrier-grade NAT, multicast or documentation address and no local-only name.
// The scheme is not checked. Never throws.
bool hasPublicHost(std::string_view text);

}  // namespace ruvo
