#include "relay/SignedServerList.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "crypto/TextHelpers.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;

// The deployment's list-signing keys (P-256, X9.63 uncompressed, Base64) and the publisher's
// Nostr key. Only the public halves exist in this repository.
const std::vector<std::string> kBuiltInListKeys = {
    "BDstu+h5Q55WiCcxKzul3vEIcqt1XQ/2AonMtNz8f4mwKYzOXYfZ9lRYcAuGVCETiGdUq5BUiv6oR+trFmrWJ1w=",
    "BK+I6JKI1cCQOKJmJQu90kcjAHoK4xeUkZCaGhECpx0AXVk4HkyJFO9DN7VLc8pxmDn7arSrehyEGJGQXKYzUaw=",
};
const std::string kBuiltInPublisher =
    "a793c97e91de342ea5884e6385a894ab93aabb07c2015b3d11878d4526b490e1";

bool isListableURL(std::string_view text, std::string_view scheme) {
  const auto parts = URLParts::parse(text);
  return parts && parts->scheme == scheme && parts->host.has_value() && hasPublicHost(text);
}

// No path (not even "/"), query, fragment, user or password.
bool isBareOrigin(std::string_view text) {
  const auto parts = URLParts::parse(text);
  if (!parts || !parts->pathAndRest.empty()) return false;
  const std::size_t start = text.find("://");
  if (start == std::string_view::npos) return false;
  return text.substr(start + 3).find('@') == std::string_view::npos;
}

// Upper case anywhere, also outside ASCII: the text differs from its own lower-cased form.
bool hasUpperCase(std::string_view text) {
  const QString original = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return original.toLower() != original;
}

}  // namespace

const std::optional<SignedServerList::Keys>& SignedServerList::Keys::builtIn() {
  static const std::optional<Keys> keys = fromTexts(kBuiltInListKeys, kBuiltInPublisher);
  return keys;
}

std::optional<SignedServerList::Keys> SignedServerList::Keys::fromTexts(
    const std::vector<std::string>& listKeys, const std::string& publisher) {
  Keys keys;
  for (const auto& text : listKeys) {
    auto bytes = base64Decode(text);
    if (bytes && platform::P256::isValidPublicKey(*bytes)) keys.lists.push_back(std::move(*bytes));
  }
  if (keys.lists.empty()) return std::nullopt;
  if (publisher.size() != 64 || !bytesFromHex(publisher)) return std::nullopt;
  keys.publisher = publisher;
  return keys;
}

std::optional<SignedServerList> SignedServerList::verify(const NostrEvent& event,
                                                         const Keys& keys) {
  try {
    if (event.kind != NostrEvent::kindServerList) return std::nullopt;
    if (event.pubkey != keys.publisher) return std::nullopt;
    if (event.firstTagValue("d") != std::string(kTag)) return std::nullopt;
    if (!event.verify()) return std::nullopt;
    if (event.content.size() > kMaximumContentSize) return std::nullopt;
    const Json content = Json::parse(event.content, nullptr, false);
    if (!content.is_object()) return std::nullopt;
    const auto list = content.find("list");
    if (list == content.end() || !list->is_string()) return std::nullopt;
    const auto listBytes = base64Decode(list->get_ref<const std::string&>());
    if (!listBytes || listBytes->size() > kMaximumListSize) return std::nullopt;
    const auto signature = content.find("signature");
    if (signature == content.end() || !signature->is_string()) return std::nullopt;
    const auto signatureBytes = base64Decode(signature->get_ref<const std::string&>());
    if (!signatureBytes || signatureBytes->size() != 64) return std::nullopt;

    Bytes message(kTag.begin(), kTag.end());
    message.push_back(0x0A);
    message.insert(message.end(), listBytes->begin(), listBytes->end());
    for (const auto& key : keys.lists) {
      if (platform::P256::isValidSignature(*signatureBytes, message, key)) return parse(*listBytes);
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SignedServerList> SignedServerList::parse(ByteView bytes) {
  try {
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number()) return std::nullopt;
    SignedServerList list;
    if (version->is_number_float()) {
      const double value = version->get<double>();
      if (std::trunc(value) != value || value < 1 || value > 9.2e18) return std::nullopt;
      list.version = static_cast<std::int64_t>(value);
    } else if (version->is_number_unsigned()) {
      const auto value = version->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      list.version = static_cast<std::int64_t>(value);
    } else {
      list.version = version->get<std::int64_t>();
    }
    if (list.version <= 0) return std::nullopt;
    const auto member = [&](const char* key) -> const Json* {
      const auto found = json.find(key);
      return found == json.end() ? nullptr : &*found;
    };
    auto relays = parseEntries(member("relays"), ServerCatalog::Kind::relays);
    auto fileServers = parseEntries(member("fileServers"), ServerCatalog::Kind::fileServers);
    if (!relays || !fileServers) return std::nullopt;
    if (relays->size() + fileServers->size() > kMaximumEntries) return std::nullopt;
    list.relays = std::move(*relays);
    list.fileServers = std::move(*fileServers);
    return list;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<SignedServerList::Entry>> SignedServerList::parseEntries(
    const nlohmann::json* value, ServerCatalog::Kind kind) {
  if (value == nullptr) return std::vector<Entry>{};
  if (!value->is_array() || value->size() > kMaximumEntries) return std::nullopt;
  const bool relays = kind == ServerCatalog::Kind::relays;
  const ServerCatalog& builtIn = relays ? ServerCatalog::relays() : ServerCatalog::fileServers();
  std::vector<Entry> entries;
  for (const auto& item : *value) {
    if (!item.is_object()) return std::nullopt;
    const auto url = item.find("url");
    if (url == item.end() || !url->is_string()) return std::nullopt;
    const std::string& text = url->get_ref<const std::string&>();
    if (text.size() > kMaximumURLSize) return std::nullopt;
    if (!(relays ? isListableRelayURL(text) : isListableFileServerURL(text))) return std::nullopt;
    if (hasUpperCase(text) || !isBareOrigin(text)) return std::nullopt;
    if (builtIn.holds(text)) return std::nullopt;
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const Entry& entry) { return entry.url == text; })) {
      return std::nullopt;
    }
    const auto field = [&](const char* key) -> std::optional<std::string> {
      const auto found = item.find(key);
      return cleanText(found == item.end() ? nullptr : &*found);
    };
    auto operatorName = field("operator");
    auto operatorID = field("operatorID");
    auto hosting = field("hosting");
    auto country = field("country");
    if (!operatorName || !operatorID || !hosting || !country) return std::nullopt;
    entries.push_back(
        {text, ServerInfo{std::move(*operatorName), std::move(*operatorID), std::move(*hosting),
                          std::move(*country), std::nullopt, std::nullopt, std::nullopt}});
  }
  return entries;
}

std::optional<std::string> SignedServerList::cleanText(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const QString stripped =
      QString::fromStdString(stripUnwantedScalars(value->get_ref<const std::string&>()));
  QString kept;
  kept.reserve(stripped.size());
  for (const char32_t scalar : stripped.toUcs4()) {
    const auto category = QChar::category(scalar);
    if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
    kept.append(QString::fromUcs4(&scalar, 1));
  }
  kept = kept.trimmed();
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
  qsizetype cut = kept.size();
  std::size_t count = 0;
  while (graphemes.toNextBoundary() >= 0) {
    if (++count == kMaximumTextLength) {
      cut = graphemes.position();
      break;
    }
  }
  kept.truncate(cut);
  if (kept.isEmpty()) return std::nullopt;
  return kept.toStdString();
}

bool SignedServerList::isListableRelayURL(std::string_view text) {
  return isListableURL(text, "wss");
}

bool SignedServerList::isListableFileServerURL(std::string_view text) {
  return isListableURL(text, "https");
}

}  // namespace ruvo
