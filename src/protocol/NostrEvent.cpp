#include "protocol/NostrEvent.hpp"

#include <QString>

#include "crypto/Hex.hpp"
#include "crypto/SchnorrKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

using namespace wire;

namespace {

// NIP-01 escaping: exactly seven characters get a two-character escape; every other byte, other
// control characters and non-ASCII included, is copied as it is.
void appendEscaped(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto nfc = [](const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .normalized(QString::NormalizationForm_C);
  };
  return nfc(a) == nfc(b);
}

std::vector<std::vector<std::string>> readTags(const Json& value) {
  std::vector<std::vector<std::string>> tags;
  for (const Json& tag : readArray(value, "tags")) tags.push_back(readStringList(tag, "tags"));
  return tags;
}

}  // namespace

std::string NostrEvent::serialize(std::string_view pubkey, std::int64_t created_at,
                                  std::int64_t kind, const Tags& tags, std::string_view content) {
  std::string out = "[0,";
  appendEscaped(out, pubkey);
  out += ',' + std::to_string(created_at) + ',' + std::to_string(kind) + ",[";
  for (std::size_t t = 0; t < tags.size(); ++t) {
    if (t > 0) out.push_back(',');
    out.push_back('[');
    for (std::size_t e = 0; e < tags[t].size(); ++e) {
      if (e > 0) out.push_back(',');
      appendEscaped(out, tags[t][e]);
    }
    out.push_back(']');
  }
  out += "],";
  appendEscaped(out, content);
  out.push_back(']');
  return out;
}

Bytes NostrEvent::computeID(std::string_view pubkey, std::int64_t created_at, std::int64_t kind,
                            const Tags& tags, std::string_view content) {
  const std::string text = serialize(pubkey, created_at, kind, tags, content);
  return platform::SHA256::hash(
      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

NostrEvent NostrEvent::sign(const SchnorrKey& key, std::int64_t created_at, std::int64_t kind,
                            Tags tags, std::string content) {
  NostrEvent event;
  event.pubkey = hexString(key.publicKey());
  event.created_at = created_at;
  event.kind = kind;
  event.tags = std::move(tags);
  event.content = std::move(content);
  const Bytes digest = computeID(event.pubkey, created_at, kind, event.tags, event.content);
  event.sig = hexString(key.sign(digest));
  event.id = hexString(digest);
  return event;
}

bool NostrEvent::verify() const noexcept {
  try {
    const Bytes digest = computeID(pubkey, created_at, kind, tags, content);
    if (hexString(digest) != id) return false;  // an upper-case id is a different text
    const std::optional<Bytes> signature = bytesFromHex(sig);
    if (!signature) return false;
    const std::optional<Bytes> key = bytesFromHex(pubkey);
    if (!key) return false;
    return SchnorrKey::verify(*signature, digest, *key);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> NostrEvent::firstTagValue(std::string_view name) const {
  for (const std::vector<std::string>& tag : tags) {
    if (tag.size() >= 2 && tag[0] == name) return tag[1];
  }
  return std::nullopt;
}

bool NostrEvent::operator==(const NostrEvent& other) const {
  if (created_at != other.created_at || kind != other.kind) return false;
  if (!canonicallyEqual(id, other.id) || !canonicallyEqual(pubkey, other.pubkey) ||
      !canonicallyEqual(content, other.content) || !canonicallyEqual(sig, other.sig)) {
    return false;
  }
  if (tags.size() != other.tags.size()) return false;
  for (std::size_t t = 0; t < tags.size(); ++t) {
    if (tags[t].size() != other.tags[t].size()) return false;
    for (std::size_t e = 0; e < tags[t].size(); ++e) {
      if (!canonicallyEqual(tags[t][e], other.tags[t][e])) return false;
    }
  }
  return true;
}

Json NostrEvent::toJson() const {
  return Json{{"id", id},     {"pubkey", pubkey}, {"created_at", created_at},
              {"kind", kind}, {"tags", tags},     {"content", content},
              {"sig", sig}};
}

NostrEvent NostrEvent::fromJson(const Json& json) {
  requireObject(json, "NostrEvent");
  NostrEvent event;
  event.id = required(json, "id", readString);
  event.pubkey = required(json, "pubkey", readString);
  event.created_at = required(json, "created_at", readInt64);
  event.kind = required(json, "kind", readInt64);
  event.tags = readTags(requiredMember(json, "tags"));
  event.content = required(json, "content", readString);
  event.sig = required(json, "sig", readString);
  return event;
}

}  // namespace ruvo
