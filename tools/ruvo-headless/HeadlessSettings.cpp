/*
 * Turns a key text and a JSON value into one call of the matching AppSettings setter. applySetting
 * finds the key in a table of functions, and the function found checks the value's JSON type,
 * converts it and passes it to the setter. The check comes before the setter call, so a value
 * refused here leaves the setting as it was. The table is the only state kept between calls.
 */
#include "HeadlessSettings.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "relay/RelayHealthBook.hpp"
#include "relay/ServerListState.hpp"
#include "tor/service/TorBridges.hpp"

namespace ruvo::headless {

namespace {

using Json = nlohmann::json;
using Setter = std::function<void(AppSettings&, const Json&)>;

// Does not return, so the helpers below can use it as a guard and read the value as the checked
// type right after it. For "socksPort" given as text the error reads "the value of socksPort must
// be an integer".
[[noreturn]] void wrongType(const std::string& key, const char* wanted) {
  throw std::invalid_argument("the value of " + key + " must be " + wanted);
}

// Checks the type only: an empty string passes, while null or a number is refused.
std::string text(const std::string& key, const Json& value) {
  if (!value.is_string()) wrongType(key, "a string");
  return value.get<std::string>();
}

// One entry that is no string refuses the whole array, so a partly read list never reaches a
// setter. An empty array gives an empty list; order and duplicates are kept.
std::vector<std::string> texts(const std::string& key, const Json& value) {
  if (!value.is_array()) wrongType(key, "an array of strings");
  std::vector<std::string> out;
  for (const Json& entry : value) {
    if (!entry.is_string()) wrongType(key, "an array of strings");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// A number written with a fraction is refused even when it is whole: 30 passes, 30.0 and "30" do
// not. The range is not checked here.
std::int64_t integer(const std::string& key, const Json& value) {
  if (!value.is_number_integer()) wrongType(key, "an integer");
  return value.get<std::int64_t>();
}

// Nothing is converted: 0, 1 and "true" are refused.
bool boolean(const std::string& key, const Json& value) {
  if (!value.is_boolean()) wrongType(key, "a boolean");
  return value.get<bool>();
}

// Callers name Mode explicitly, because it cannot be deduced from a function pointer passed as a
// std::function. A value that is no string and a text that fromRaw does not know give different
// error messages.
template <typename Mode>
Mode mode(const std::string& key, const Json& value,
          const std::function<std::optional<Mode>(std::string_view)>& fromRaw) {
  const auto parsed = fromRaw(text(key, value));
  if (!parsed) wrongType(key, "one of its mode texts");
  return *parsed;
}

RelayHealthBook healthBook(const std::string& key, const Json& value) {
  if (!value.is_object()) wrongType(key, "an object");
  // The decoder takes text, so the parsed object is written out again for it.
  auto book = RelayHealthBook::decode(value.dump());
  if (!book) wrongType(key, "a health book");
  return *book;
}

// One setter per key, each checking the JSON type the key's setter takes.
const std::map<std::string, Setter>& setters() {
  using K = AppSettings::Key;
  // The table's keys come from keyName, while the literals inside the entries only name the key in
  // error messages. Renaming a key means changing its literal too.
  auto name = [](K key) { return std::string(AppSettings::keyName(key)); };
  // Built on the first call and shared by later ones. A settings key without an entry here is
  // refused as unknown.
  static const std::map<std::string, Setter> table = {
      {name(K::displayName),
       [](AppSettings& s, const Json& v) { s.setDisplayName(text("displayName", v)); }},
      {name(K::relays), [](AppSettings& s, const Json& v) { s.setRelays(texts("relays", v)); }},
      {name(K::retentionDays),
       [](AppSettings& s, const Json& v) { s.setRetentionDays(integer("retentionDays", v)); }},
      {name(K::sendReceipts),
       [](AppSettings& s, const Json& v) { s.setSendReceipts(boolean("sendReceipts", v)); }},
      {name(K::delayAutomaticReplies),
       [](AppSettings& s, const Json& v) {
         s.setDelayAutomaticReplies(boolean("delayAutomaticReplies", v));
       }},
      {name(K::proxyMode),
       [](AppSettings& s, const Json& v) {
         s.setProxyMode(
             mode<AppSettings::ProxyMode>("proxyMode", v, &AppSettings::proxyModeFromRaw));
       }},
      {name(K::socksHost),
       [](AppSettings& s, const Json& v) { s.setSocksHost(text("socksHost", v)); }},
      {name(K::socksPort),
       [](AppSettings& s, const Json& v) { s.setSocksPort(integer("socksPort", v)); }},
      {name(K::torBridges),
       [](AppSettings& s, const Json& v) {
         s.setTorBridges(mode<TorBridges::Mode>("torBridges", v, &TorBridges::modeFromRaw));
       }},
      {name(K::customBridges),
       [](AppSettings& s, const Json& v) { s.setCustomBridges(text("customBridges", v)); }},
      {name(K::dnsMode),
       [](AppSettings& s, const Json& v) {
         s.setDnsMode(mode<AppSettings::DNSMode>("dnsMode", v, &AppSettings::dnsModeFromRaw));
       }},
      {name(K::customDNSURL),
       [](AppSettings& s, const Json& v) { s.setCustomDNSURL(text("customDNSURL", v)); }},
      {name(K::autoReplaceRelays),
       [](AppSettings& s, const Json& v) {
         s.setAutoReplaceRelays(boolean("autoReplaceRelays", v));
       }},
      {name(K::relayHealth),
       [](AppSettings& s, const Json& v) { s.setRelayHealth(healthBook("relayHealth", v)); }},
      {name(K::fileServers),
       [](AppSettings& s, const Json& v) { s.setFileServers(texts("fileServers", v)); }},
      {name(K::fileServerHealth),
       [](AppSettings& s, const Json& v) {
         s.setFileServerHealth(healthBook("fileServerHealth", v));
       }},
      {name(K::serverList),
       [](AppSettings& s, const Json& v) {
         // Only a wrong JSON type throws here. An object is always decoded and assigned, so even
         // one that does not verify replaces the current list.
         if (!v.is_object()) wrongType("serverList", "an object");
         // A list that does not verify reads as the empty state, as it would from the file.
         s.setServerList(ServerListState::decode(v.dump()));
       }},
      {name(K::autoDownloadMB),
       [](AppSettings& s, const Json& v) { s.setAutoDownloadMB(integer("autoDownloadMB", v)); }},
      {name(K::autoLockMinutes),
       [](AppSettings& s, const Json& v) { s.setAutoLockMinutes(integer("autoLockMinutes", v)); }},
      {name(K::hasChosenPrivacy),
       [](AppSettings& s, const Json& v) {
         s.setHasChosenPrivacy(boolean("hasChosenPrivacy", v));
       }},
      {name(K::hideFromScreenCapture),
       [](AppSettings& s, const Json& v) {
         s.setHideFromScreenCapture(boolean("hideFromScreenCapture", v));
       }},
      {name(K::notificationsEnabled),
       [](AppSettings& s, const Json& v) {
         s.setNotificationsEnabled(boolean("notificationsEnabled", v));
       }},
      {name(K::notificationPreviews),
       [](AppSettings& s, const Json& v) {
         s.setNotificationPreviews(boolean("notificationPreviews", v));
       }},
  };
  return table;
}

}  // namespace

void applySetting(AppSettings& settings, const std::string& key, const Json& value) {
  const auto it = setters().find(key);
  // Both calls return the same static table, which makes the iterators comparable.
  if (it == setters().end()) throw std::invalid_argument("unknown settings key " + key);
  it->second(settings, value);
}

}  // namespace ruvo::headless
