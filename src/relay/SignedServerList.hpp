#pragma once

#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/NostrEvent.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/ServerCatalog.hpp"
#include "relay/ServerInfo.hpp"

namespace ruvo {

// The maker's list of further relays and file servers, published as a kind-30078 event signed by
// the publisher's Nostr key, the list inside signed again by one of the built-in P-256 keys. A
// list is taken whole or not at all.
struct SignedServerList {
  struct Entry {
    std::string url;
    ServerInfo info;  // website, terms and note always absent
    bool operator==(const Entry&) const = default;
  };

  // The keys a list must be signed with.
  struct Keys {
    std::vector<Bytes> lists;  // P-256 public keys, X9.63 uncompressed (65 bytes)
    std::string publisher;     // the event's pubkey, 64 lowercase hex digits
    bool operator==(const Keys&) const = default;

    // Takes nothing; returns the deployment's keys, formed once on first use; nothing when no
    // built-in list key is valid or the publisher text is not 64 hex digits.
    static const std::optional<Keys>& builtIn();
    // Takes the Base64 texts of the list keys and the publisher's hex; returns the keys from the
    // texts that form valid keys, or nothing as builtIn describes. Never throws.
    static std::optional<Keys> fromTexts(const std::vector<std::string>& listKeys,
                                         const std::string& publisher);
  };

  // What one text frame of a relay means to the fetch.
  struct FrameEnd {};
  struct FrameSkip {};
  using Frame = std::variant<NostrEvent, FrameEnd, FrameSkip>;

  static constexpr std::string_view kTag = "ruvo-servers-2";
  static constexpr std::size_t kMaximumContentSize = 131'072;
  static constexpr std::size_t kMaximumListSize = 65'536;
  static constexpr std::size_t kMaximumEntries = 32;
  static constexpr std::size_t kMaximumURLSize = 128;
  static constexpr std::size_t kMaximumTextLength = 64;
  static constexpr std::size_t kMaximumFrameSize = 262'144;
  static constexpr int kMaximumFrames = 5;
  static constexpr int kWaitMs = 20'000;

  std::int64_t version = 0;
  std::vector<Entry> relays;
  std::vector<Entry> fileServers;

  bool operator==(const SignedServerList&) const = default;

  // Takes an event and the keys; returns its list when the kind, author, d tag, event signature,
  // sizes, list signature and every entry pass; else nothing. Never throws.
  static std::optional<SignedServerList> verify(const NostrEvent& event, const Keys& keys);
  // Takes the signed list bytes; returns the list, or nothing for any fault. Never throws.
  static std::optional<SignedServerList> parse(ByteView bytes);
  // Takes one key's value of the list object (null pointer when absent) and the kind; returns the
  // entries, or nothing when the value or any entry breaks a rule. Never throws.
  static std::optional<std::vector<Entry>> parseEntries(const nlohmann::json* value,
                                                        ServerCatalog::Kind kind);
  // Takes a JSON value (null pointer when absent); returns it cleaned of format and control
  // characters, trimmed and cut to 64 characters, or nothing when it is not a non-empty string.
  static std::optional<std::string> cleanText(const nlohmann::json* value);
  // Take a URL text; return whether it is a "wss" (relay) or "https" (file server) URL with a
  // public host. Never throw.
  static bool isListableRelayURL(std::string_view text);
  static bool isListableFileServerURL(std::string_view text);

  // Takes one text frame; returns the event it carries, the end of the answer, or skip.
  static Frame readFrame(std::string_view text);
  // Takes a relay URL, the proxy, the publisher's hex key, an optional cancel handle and the
  // environment; asks the relay for the newest list event through the SOCKS5 proxy only, on an
  // isolation group of its own ("list-" + 12 hex digits); returns the event unchecked, or nothing
  // for a direct or offline proxy (no connection at all) and for every failure. Never throws.
  static QCoro::Task<std::optional<NostrEvent>> fetch(
      std::string relay, ProxySetting proxy, std::string publisher,
      std::shared_ptr<platform::CancelHandle> cancel = {}, RelayEnvironment environment = {});
};

}  // namespace ruvo
