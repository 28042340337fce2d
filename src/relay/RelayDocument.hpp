#pragma once

#include <QCoroTask>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "relay/ProxySetting.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/ServerListState.hpp"

namespace ruvo {

// What a relay says about itself in its information document (NIP-11); never written back.
struct RelayDocument {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> contact;
  std::optional<std::string> software;
  std::optional<std::string> terms_of_service;
  std::optional<std::string> privacy_policy;

  bool operator==(const RelayDocument&) const = default;

  // A relay's document is small; a longer body is not read to its end and gives no document.
  static constexpr std::size_t kMaximumBodySize = 65'536;
  // How long the fetch waits for the whole answer.
  static constexpr int kRequestTimeoutMs = 20'000;

  // Takes the UTF-8 body of the answer; returns the document, or nothing when the body is not a
  // JSON object or one of the six keys holds anything but a string or null. Never throws.
  static std::optional<RelayDocument> fromJSON(std::string_view body);

  // Takes the relay's URL, the relay pool's current proxy and the stored server list; fetches the
  // relay's document over HTTPS ("Accept: application/nostr+json") on a fresh "info-" isolation
  // group and returns it. Returns nothing, without contacting anybody, when the proxy is offline,
  // the URL gives no document address, or the route is direct and the URL came from the signed
  // list; and nothing for any failure of the request or of the body. Never throws.
  static QCoro::Task<std::optional<RelayDocument>> fetch(std::string relayURL, ProxySetting proxy,
                                                         ServerListState serverList,
                                                         RelayEnvironment environment = {});
};

// Takes a relay URL text; returns the address of its information document: the same host, port
// and path with the scheme "https" and without user, password, query or fragment; nothing when
// the text does not parse or has no host. Never throws.
std::optional<std::string> relayDocumentURL(std::string_view relayURL);

}  // namespace ruvo
