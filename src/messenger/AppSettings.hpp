#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messenger/UserDefaults.hpp"
#include "platform/Clock.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/ServerCatalog.hpp"
#include "relay/ServerListState.hpp"
#include "tor/service/TorBridges.hpp"

namespace ruvo {

// The 23 user settings the app runs on, each kept in the user defaults under its own name. Read
// once when built, with a default and a validity rule per key; every assignment writes its key
// back at once (also when nothing changed) and tells observers through `changed` only when the
// value differs. One instance, shared by the messenger and the screens. Main thread only.
class AppSettings final : public QObject {
  Q_OBJECT

 public:
  enum class ProxyMode { direct, builtInTor, customSOCKS };
  enum class DNSMode { off, cloudflare, quad9, custom };

  // The settings, in declaration order; the key of each is its name.
  enum class Key {
    displayName,
    relays,
    retentionDays,
    sendReceipts,
    delayAutomaticReplies,
    proxyMode,
    socksHost,
    socksPort,
    torBridges,
    customBridges,
    dnsMode,
    customDNSURL,
    autoReplaceRelays,
    relayHealth,
    fileServers,
    fileServerHealth,
    serverList,
    autoDownloadMB,
    autoLockMinutes,
    hasChosenPrivacy,
    hideFromScreenCapture,
    notificationsEnabled,
    notificationPreviews,
  };
  Q_ENUM(Key)

  // An encrypted name resolver: DNS over HTTPS to `url`, optionally pinned to server addresses
  // (each "host:port", IPv6 in brackets).
  struct ResolverConfiguration {
    std::string url;
    std::vector<std::string> serverAddresses;
    bool operator==(const ResolverConfiguration&) const = default;
  };

  // Takes the defaults store (kept by reference; it must outlive this object) and the clock that
  // dates the catalogs; reads all 23 keys by their rules without writing anything. Never throws
  // beyond allocation.
  explicit AppSettings(UserDefaults& defaults,
                       const platform::Clock& clock = platform::Clock::system(),
                       QObject* parent = nullptr);

  // Takes nothing; returns the defaults store the settings live in, for the few keys kept there
  // beside them (a restored backup's notes for the main window). Never throws.
  UserDefaults& defaults() const noexcept { return defaults_; }

  // Takes a key; returns its text ("displayName", ...). Never throws.
  static std::string_view keyName(Key key);
  // The 23 key texts, for the backup's choice of entries.
  static const std::set<std::string>& allKeys();
  // Takes a mode; returns its raw text. Never throws.
  static std::string_view rawValue(ProxyMode mode);
  static std::string_view rawValue(DNSMode mode);
  // Takes a text; returns the mode whose raw text it is exactly, or nothing. Never throws.
  static std::optional<ProxyMode> proxyModeFromRaw(std::string_view raw);
  static std::optional<DNSMode> dnsModeFromRaw(std::string_view raw);
  // Takes the stored route text, if any; returns the route it means: direct when nothing is
  // stored, the built-in Tor route for a text that names no route. Never throws.
  static ProxyMode storedProxyMode(const std::optional<std::string>& stored);

  // The servers used when none are set: the defaults of the built-in catalogs, 4 relays ("wss")
  // and 3 file servers ("https").
  static const std::vector<std::string>& defaultRelays();
  static const std::vector<std::string>& defaultFileServers();

  // Reads. Each setter writes through and returns nothing; writing failures of the defaults file
  // are not reported (the value stays in memory).
  const std::string& displayName() const noexcept { return displayName_; }
  void setDisplayName(std::string value);
  const std::vector<std::string>& relays() const noexcept { return relays_; }
  // Keeps the entries that are "wss" URLs with a host; none left gives the default relays.
  void setRelays(std::vector<std::string> value);
  std::int64_t retentionDays() const noexcept { return retentionDays_; }
  void setRetentionDays(std::int64_t value);
  bool sendReceipts() const noexcept { return sendReceipts_; }
  void setSendReceipts(bool value);
  bool delayAutomaticReplies() const noexcept { return delayAutomaticReplies_; }
  void setDelayAutomaticReplies(bool value);
  // Missing reads as direct; an unknown stored word as the built-in Tor route.
  ProxyMode proxyMode() const noexcept { return proxyMode_; }
  void setProxyMode(ProxyMode value);
  const std::string& socksHost() const noexcept { return socksHost_; }
  void setSocksHost(std::string value);
  std::int64_t socksPort() const noexcept { return socksPort_; }
  void setSocksPort(std::int64_t value);
  TorBridges::Mode torBridges() const noexcept { return torBridges_; }
  void setTorBridges(TorBridges::Mode value);
  const std::string& customBridges() const noexcept { return customBridges_; }
  void setCustomBridges(std::string value);
  DNSMode dnsMode() const noexcept { return dnsMode_; }
  void setDnsMode(DNSMode value);
  const std::string& customDNSURL() const noexcept { return customDNSURL_; }
  void setCustomDNSURL(std::string value);
  bool autoReplaceRelays() const noexcept { return autoReplaceRelays_; }
  void setAutoReplaceRelays(bool value);
  const std::vector<std::string>& fileServers() const noexcept { return fileServers_; }
  // Keeps the entries that are "https" URLs with a host; none left gives the default servers.
  void setFileServers(std::vector<std::string> value);
  std::int64_t autoDownloadMB() const noexcept { return autoDownloadMB_; }
  void setAutoDownloadMB(std::int64_t value);
  std::int64_t autoLockMinutes() const noexcept { return autoLockMinutes_; }
  void setAutoLockMinutes(std::int64_t value);
  bool hasChosenPrivacy() const noexcept { return hasChosenPrivacy_; }
  void setHasChosenPrivacy(bool value);
  bool hideFromScreenCapture() const noexcept { return hideFromScreenCapture_; }
  void setHideFromScreenCapture(bool value);
  bool notificationsEnabled() const noexcept { return notificationsEnabled_; }
  void setNotificationsEnabled(bool value);
  bool notificationPreviews() const noexcept { return notificationPreviews_; }
  void setNotificationPreviews(bool value);

  // The two server health books and the stored signed server list, kept as their JSON (dates as
  // seconds since 2001-01-01 UTC). An absent or undecodable stored value reads as the empty one.
  const RelayHealthBook& relayHealth() const noexcept { return relayHealth_; }
  void setRelayHealth(RelayHealthBook value);
  const RelayHealthBook& fileServerHealth() const noexcept { return fileServerHealth_; }
  void setFileServerHealth(RelayHealthBook value);
  const ServerListState& serverList() const noexcept { return serverList_; }
  void setServerList(ServerListState value);
  // Take a change; apply it to the value in place, always tell observers (also when nothing
  // changed) and write the value back. Throw what the change throws (then nothing is written
  // and observers are not told; the change may have been partly applied in memory).
  void updateRelayHealth(const std::function<void(RelayHealthBook&)>& change);
  void updateFileServerHealth(const std::function<void(RelayHealthBook&)>& change);
  void updateServerList(const std::function<void(ServerListState&)>& change);

  // The built-in catalog of each kind merged with the stored server list as of now; listed
  // servers are allowed only off the direct route. Computed on every read.
  ServerCatalog relayCatalog() const;
  ServerCatalog fileServerCatalog() const;

  // Takes the built-in lines Tor runs (the same list its automatic mode escalates to); returns the
  // bridge configuration for the Tor route: none for automatic and none, those built-in lines for
  // snowflake and obfs4, the parsed custom lines (the built-in snowflake lines when they do not
  // parse) for custom. Computed on every read.
  BridgeConfiguration bridgeConfiguration(
      const TorBridges::BuiltInBridges& builtIn = TorBridges::builtInBridges()) const;
  // The encrypted resolver for the direct route, or nothing: the system resolver when encrypted
  // DNS is off, no lookups at all while a custom URL is not usable. Computed on every read.
  std::optional<ResolverConfiguration> resolverConfiguration() const;
  // Whether the direct route may hand names to the system's plain resolver: only with encrypted
  // DNS off. Never throws.
  bool allowsPlainLookups() const noexcept { return dnsMode_ == DNSMode::off; }
  // Takes a text; returns whether it is usable as the custom DNS-over-HTTPS URL: an "https" URL
  // with a host. Never throws beyond allocation.
  static bool isUsableDNSURL(const std::string& text);

 signals:
  // A setting took a different value (or a health book or the server list was changed in place).
  void changed(AppSettings::Key key);

 private:
  template <typename T>
  void assign(Key key, T& field, T value, UserDefaults::Value stored);
  template <typename T>
  void assignJSON(Key key, T& field, T value);
  template <typename T>
  void updateJSON(Key key, T& field, const std::function<void(T&)>& change);
  void store(Key key, const UserDefaults::Value& value);
  // Takes a key and the value's encoder; stores the JSON text as data, or removes the key when
  // the value cannot be encoded.
  void storeJSON(Key key, const std::function<std::string()>& encode);

  UserDefaults& defaults_;
  const platform::Clock& clock_;
  std::string displayName_;
  std::vector<std::string> relays_;
  std::int64_t retentionDays_ = 14;
  bool sendReceipts_ = true;
  bool delayAutomaticReplies_ = true;
  ProxyMode proxyMode_ = ProxyMode::direct;
  std::string socksHost_;
  std::int64_t socksPort_ = 9150;
  TorBridges::Mode torBridges_ = TorBridges::Mode::automatic;
  std::string customBridges_;
  DNSMode dnsMode_ = DNSMode::cloudflare;
  std::string customDNSURL_;
  bool autoReplaceRelays_ = true;
  RelayHealthBook relayHealth_;
  std::vector<std::string> fileServers_;
  RelayHealthBook fileServerHealth_;
  ServerListState serverList_;
  std::int64_t autoDownloadMB_ = 10;
  std::int64_t autoLockMinutes_ = 15;
  bool hasChosenPrivacy_ = false;
  bool hideFromScreenCapture_ = false;
  bool notificationsEnabled_ = true;
  bool notificationPreviews_ = false;
};

}  // namespace ruvo
