#include "messenger/AppSettings.hpp"

#include <QUrl>
#include <array>
#include <nlohmann/json.hpp>

namespace ruvo {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 23> keyNames = {"displayName",
                                                       "relays",
                                                       "retentionDays",
                                                       "sendReceipts",
                                                       "delayAutomaticReplies",
                                                       "proxyMode",
                                                       "socksHost",
                                                       "socksPort",
                                                       "torBridges",
                                                       "customBridges",
                                                       "dnsMode",
                                                       "customDNSURL",
                                                       "autoReplaceRelays",
                                                       "relayHealth",
                                                       "fileServers",
                                                       "fileServerHealth",
                                                       "serverList",
                                                       "autoDownloadMB",
                                                       "autoLockMinutes",
                                                       "hasChosenPrivacy",
                                                       "hideFromScreenCapture",
                                                       "notificationsEnabled",
                                                       "notificationPreviews"};

constexpr std::array<std::string_view, 3> proxyRaw = {"direct", "builtInTor", "customSOCKS"};
constexpr std::array<std::string_view, 4> dnsRaw = {"off", "cloudflare", "quad9", "custom"};

template <typename Mode, std::size_t N>
std::optional<Mode> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == raw) return static_cast<Mode>(i);
  }
  return std::nullopt;
}

// True for a URL that parses, whose scheme is written exactly as `scheme` (a scheme in capitals
// does not count) and that has a host.
bool isServerURL(const std::string& text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text.compare(0, scheme.size(), scheme) != 0 ||
      text[scheme.size()] != ':') {
    return false;
  }
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty();
}

std::vector<std::string> keptServers(const std::vector<std::string>& list, std::string_view scheme,
                                     const std::vector<std::string>& fallback) {
  std::vector<std::string> kept;
  for (const auto& entry : list) {
    if (isServerURL(entry, scheme)) kept.push_back(entry);
  }
  return kept.empty() ? fallback : kept;
}

// A stored health book: the decoded data, else the empty book.
RelayHealthBook readHealth(const UserDefaults& defaults, std::string_view key) {
  auto bytes = defaults.data(std::string(key));
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return RelayHealthBook::decode(text).value_or(RelayHealthBook{});
}

// The stored server list, verified again: the decoded data, else the empty state.
ServerListState readServerList(const UserDefaults& defaults, std::string_view key) {
  auto bytes = defaults.data(std::string(key));
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return ServerListState::decode(text);
}

std::vector<std::string> readServers(const UserDefaults& defaults, std::string_view key,
                                     const std::vector<std::string>& fallback) {
  auto list = defaults.strings(std::string(key));
  return list && !list->empty() ? *list : fallback;
}

}  // namespace

AppSettings::AppSettings(UserDefaults& defaults, const platform::Clock& clock, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock) {
  auto name = [](Key key) { return std::string(keyName(key)); };
  auto boolOr = [&](Key key, bool fallback) {
    return defaults_.optionalBoolean(name(key)).value_or(fallback);
  };

  displayName_ = defaults_.string(name(Key::displayName)).value_or("");
  relays_ = readServers(defaults_, keyName(Key::relays), defaultRelays());
  const std::int64_t retention = defaults_.integer(name(Key::retentionDays));
  retentionDays_ = (retention == 1 || retention == 3 || retention == 7) ? retention : 14;
  sendReceipts_ = boolOr(Key::sendReceipts, true);
  delayAutomaticReplies_ = boolOr(Key::delayAutomaticReplies, true);
  // A stored value of another type names no route either.
  proxyMode_ = storedProxyMode(
      defaults_.object(name(Key::proxyMode))
          ? std::optional<std::string>(defaults_.string(name(Key::proxyMode)).value_or(""))
          : std::nullopt);
  socksHost_ = defaults_.string(name(Key::socksHost)).value_or("127.0.0.1");
  const std::int64_t port = defaults_.integer(name(Key::socksPort));
  socksPort_ = port == 0 ? 9150 : port;
  torBridges_ = TorBridges::modeFromRaw(defaults_.string(name(Key::torBridges)).value_or(""))
                    .value_or(TorBridges::Mode::automatic);
  customBridges_ = defaults_.string(name(Key::customBridges)).value_or("");
  dnsMode_ = dnsModeFromRaw(defaults_.string(name(Key::dnsMode)).value_or(""))
                 .value_or(DNSMode::cloudflare);
  customDNSURL_ = defaults_.string(name(Key::customDNSURL)).value_or("");
  autoReplaceRelays_ = boolOr(Key::autoReplaceRelays, true);
  relayHealth_ = readHealth(defaults_, keyName(Key::relayHealth));
  fileServers_ = readServers(defaults_, keyName(Key::fileServers), defaultFileServers());
  fileServerHealth_ = readHealth(defaults_, keyName(Key::fileServerHealth));
  serverList_ = readServerList(defaults_, keyName(Key::serverList));
  autoDownloadMB_ = defaults_.optionalInteger(name(Key::autoDownloadMB)).value_or(10);
  autoLockMinutes_ = defaults_.optionalInteger(name(Key::autoLockMinutes)).value_or(15);
  hasChosenPrivacy_ = defaults_.boolean(name(Key::hasChosenPrivacy));
  hideFromScreenCapture_ = boolOr(Key::hideFromScreenCapture, false);
  notificationsEnabled_ = boolOr(Key::notificationsEnabled, true);
  notificationPreviews_ = boolOr(Key::notificationPreviews, false);
}

std::string_view AppSettings::keyName(Key key) { return keyNames[static_cast<std::size_t>(key)]; }

const std::set<std::string>& AppSettings::allKeys() {
  static const std::set<std::string> keys(keyNames.begin(), keyNames.end());
  return keys;
}

std::string_view AppSettings::rawValue(ProxyMode mode) {
  return proxyRaw[static_cast<std::size_t>(mode)];
}

std::string_view AppSettings::rawValue(DNSMode mode) {
  return dnsRaw[static_cast<std::size_t>(mode)];
}

std::optional<AppSettings::ProxyMode> AppSettings::proxyModeFromRaw(std::string_view raw) {
  return fromRaw<ProxyMode>(proxyRaw, raw);
}

AppSettings::ProxyMode AppSettings::storedProxyMode(const std::optional<std::string>& stored) {
  if (!stored) return ProxyMode::direct;
  // A word this version does not know may be a route another version stored: guessing the open
  // route for it could reveal the user's address, so it reads as the built-in Tor route.
  return proxyModeFromRaw(*stored).value_or(ProxyMode::builtInTor);
}

std::optional<AppSettings::DNSMode> AppSettings::dnsModeFromRaw(std::string_view raw) {
  return fromRaw<DNSMode>(dnsRaw, raw);
}

const std::vector<std::string>& AppSettings::defaultRelays() {
  return ServerCatalog::relays().defaults;
}

const std::vector<std::string>& AppSettings::defaultFileServers() {
  return ServerCatalog::fileServers().defaults;
}

void AppSettings::store(Key key, const UserDefaults::Value& value) {
  try {
    defaults_.set(std::string(keyName(key)), value);
  } catch (const std::exception&) {
    // The defaults file could not be written: the value lives on in memory, as the platform's
    // own store would keep it, and the next write tries again with everything.
  }
}

void AppSettings::storeJSON(Key key, const std::function<std::string()>& encode) {
  std::string text;
  try {
    text = encode();
  } catch (const Json::exception&) {
    // Not encodable (text that is not UTF-8): an older value must not stand in for it.
    try {
      defaults_.remove(std::string(keyName(key)));
    } catch (const std::exception&) {
    }
    return;
  }
  store(key, Bytes(text.begin(), text.end()));
}

template <typename T>
void AppSettings::assign(Key key, T& field, T value, UserDefaults::Value stored) {
  if (field == value) {
    field = std::move(value);
  } else {
    field = std::move(value);
    emit changed(key);
  }
  store(key, stored);
}

template <typename T>
void AppSettings::assignJSON(Key key, T& field, T value) {
  if (field == value) {
    field = std::move(value);
  } else {
    field = std::move(value);
    emit changed(key);
  }
  storeJSON(key, [&field] { return field.encode(); });
}

template <typename T>
void AppSettings::updateJSON(Key key, T& field, const std::function<void(T&)>& change) {
  change(field);
  emit changed(key);
  storeJSON(key, [&field] { return field.encode(); });
}

void AppSettings::setDisplayName(std::string value) {
  UserDefaults::Value stored = value;
  assign(Key::displayName, displayName_, std::move(value), std::move(stored));
}

void AppSettings::setRelays(std::vector<std::string> value) {
  std::vector<std::string> kept = keptServers(value, "wss", defaultRelays());
  UserDefaults::Value stored = kept;
  assign(Key::relays, relays_, std::move(kept), std::move(stored));
}

void AppSettings::setRetentionDays(std::int64_t value) {
  assign(Key::retentionDays, retentionDays_, value, value);
}

void AppSettings::setSendReceipts(bool value) {
  assign(Key::sendReceipts, sendReceipts_, value, value);
}

void AppSettings::setDelayAutomaticReplies(bool value) {
  assign(Key::delayAutomaticReplies, delayAutomaticReplies_, value, value);
}

void AppSettings::setProxyMode(ProxyMode value) {
  assign(Key::proxyMode, proxyMode_, value, std::string(rawValue(value)));
}

void AppSettings::setSocksHost(std::string value) {
  UserDefaults::Value stored = value;
  assign(Key::socksHost, socksHost_, std::move(value), std::move(stored));
}

void AppSettings::setSocksPort(std::int64_t value) {
  assign(Key::socksPort, socksPort_, value, value);
}

void AppSettings::setTorBridges(TorBridges::Mode value) {
  assign(Key::torBridges, torBridges_, value, std::string(TorBridges::rawValue(value)));
}

void AppSettings::setCustomBridges(std::string value) {
  UserDefaults::Value stored = value;
  assign(Key::customBridges, customBridges_, std::move(value), std::move(stored));
}

void AppSettings::setDnsMode(DNSMode value) {
  assign(Key::dnsMode, dnsMode_, value, std::string(rawValue(value)));
}

void AppSettings::setCustomDNSURL(std::string value) {
  UserDefaults::Value stored = value;
  assign(Key::customDNSURL, customDNSURL_, std::move(value), std::move(stored));
}

void AppSettings::setAutoReplaceRelays(bool value) {
  assign(Key::autoReplaceRelays, autoReplaceRelays_, value, value);
}

void AppSettings::setFileServers(std::vector<std::string> value) {
  std::vector<std::string> kept = keptServers(value, "https", defaultFileServers());
  UserDefaults::Value stored = kept;
  assign(Key::fileServers, fileServers_, std::move(kept), std::move(stored));
}

void AppSettings::setAutoDownloadMB(std::int64_t value) {
  assign(Key::autoDownloadMB, autoDownloadMB_, value, value);
}

void AppSettings::setAutoLockMinutes(std::int64_t value) {
  assign(Key::autoLockMinutes, autoLockMinutes_, value, value);
}

void AppSettings::setHasChosenPrivacy(bool value) {
  assign(Key::hasChosenPrivacy, hasChosenPrivacy_, value, value);
}

void AppSettings::setHideFromScreenCapture(bool value) {
  assign(Key::hideFromScreenCapture, hideFromScreenCapture_, value, value);
}

void AppSettings::setNotificationsEnabled(bool value) {
  assign(Key::notificationsEnabled, notificationsEnabled_, value, value);
}

void AppSettings::setNotificationPreviews(bool value) {
  assign(Key::notificationPreviews, notificationPreviews_, value, value);
}

void AppSettings::setRelayHealth(RelayHealthBook value) {
  assignJSON(Key::relayHealth, relayHealth_, std::move(value));
}

void AppSettings::setFileServerHealth(RelayHealthBook value) {
  assignJSON(Key::fileServerHealth, fileServerHealth_, std::move(value));
}

void AppSettings::setServerList(ServerListState value) {
  assignJSON(Key::serverList, serverList_, std::move(value));
}

void AppSettings::updateRelayHealth(const std::function<void(RelayHealthBook&)>& change) {
  updateJSON(Key::relayHealth, relayHealth_, change);
}

void AppSettings::updateFileServerHealth(const std::function<void(RelayHealthBook&)>& change) {
  updateJSON(Key::fileServerHealth, fileServerHealth_, change);
}

void AppSettings::updateServerList(const std::function<void(ServerListState&)>& change) {
  updateJSON(Key::serverList, serverList_, change);
}

ServerCatalog AppSettings::relayCatalog() const {
  return ServerCatalog::relays().merging(
      serverList_, ServerCatalog::Kind::relays, proxyMode_ != ProxyMode::direct,
      std::chrono::time_point_cast<Date::duration>(clock_.now()));
}

ServerCatalog AppSettings::fileServerCatalog() const {
  return ServerCatalog::fileServers().merging(
      serverList_, ServerCatalog::Kind::fileServers, proxyMode_ != ProxyMode::direct,
      std::chrono::time_point_cast<Date::duration>(clock_.now()));
}

BridgeConfiguration AppSettings::bridgeConfiguration(
    const TorBridges::BuiltInBridges& builtIn) const {
  switch (torBridges_) {
    case TorBridges::Mode::automatic:
    case TorBridges::Mode::none:
      return TorBridges::noBridges();
    case TorBridges::Mode::snowflake:
      return {"snowflake", builtIn.snowflake};
    case TorBridges::Mode::obfs4:
      return {"obfs4", builtIn.obfs4};
    case TorBridges::Mode::custom:
      try {
        return TorBridges::parse(customBridges_);
      } catch (const TorBridges::BridgeError&) {
        return {"snowflake", builtIn.snowflake};
      }
  }
  return TorBridges::noBridges();
}

std::optional<AppSettings::ResolverConfiguration> AppSettings::resolverConfiguration() const {
  switch (dnsMode_) {
    case DNSMode::off:
      return std::nullopt;
    case DNSMode::cloudflare:
      return ResolverConfiguration{"https://cloudflare-dns.com/dns-query",
                                   {"1.1.1.1:443", "1.0.0.1:443", "[2606:4700:4700::1111]:443",
                                    "[2606:4700:4700::1001]:443"}};
    case DNSMode::quad9:
      return ResolverConfiguration{
          "https://dns.quad9.net/dns-query",
          {"9.9.9.9:443", "149.112.112.112:443", "[2620:fe::fe]:443", "[2620:fe::9]:443"}};
    case DNSMode::custom:
      if (isUsableDNSURL(customDNSURL_)) return ResolverConfiguration{customDNSURL_, {}};
      return std::nullopt;
  }
  return std::nullopt;
}

bool AppSettings::isUsableDNSURL(const std::string& text) { return isServerURL(text, "https"); }

}  // namespace ruvo
