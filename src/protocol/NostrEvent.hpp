#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

class SchnorrKey;

// A signed Nostr event (NIP-01): the unit exchanged with relays and file servers. Its id is the
// SHA-256 of a serialization built by hand, never by a JSON library, so that every builder and
// every peer hashes the same bytes.
struct NostrEvent {
  using Tags = std::vector<std::vector<std::string>>;

  // Kinds the system builds or reads.
  static constexpr std::int64_t kindSealed = 1059;
  static constexpr std::int64_t kindDeletion = 5;
  static constexpr std::int64_t kindRelayAuthentication = 22242;
  static constexpr std::int64_t kindFileAuthorization = 24242;
  static constexpr std::int64_t kindServerList = 30078;

  std::string id;      // 64 lowercase hex digits
  std::string pubkey;  // 64 hex digits, x-only key
  std::int64_t created_at = 0;
  std::int64_t kind = 0;
  Tags tags;
  std::string content;
  std::string sig;  // 128 hex digits

  // Takes the five signed fields; returns the exact UTF-8 text whose SHA-256 is the id. The texts
  // are taken as given (pubkey is not checked). Never throws beyond allocation.
  static std::string serialize(std::string_view pubkey, std::int64_t created_at, std::int64_t kind,
                               const Tags& tags, std::string_view content);
  // Takes the five signed fields; returns the 32-byte SHA-256 of their serialization.
  static Bytes computeID(std::string_view pubkey, std::int64_t created_at, std::int64_t kind,
                         const Tags& tags, std::string_view content);
  // Takes a key and the fields to sign; returns the event with pubkey, id and sig filled in
  // (signed with fresh auxiliary randomness); throws CryptoError(invalidKey) when signing fails.
  static NostrEvent sign(const SchnorrKey& key, std::int64_t created_at, std::int64_t kind,
                         Tags tags, std::string content);

  // Takes nothing; returns true when id is the lowercase hex of computeID over the event's own
  // fields and sig is a valid BIP-340 signature of it by pubkey. Never throws.
  bool verify() const noexcept;

  // Takes a tag name; returns the second element of the first tag with that name and at least two
  // elements, or nothing. Never throws beyond allocation.
  std::optional<std::string> firstTagValue(std::string_view name) const;

  // Compares all seven fields; texts compare as canonically equivalent Unicode (NFC).
  bool operator==(const NostrEvent& other) const;

  // Takes nothing; returns the JSON object with the seven keys.
  wire::Json toJson() const;
  // Takes a JSON value; returns the event; throws DecodingError when a key is missing or has the
  // wrong type. Other keys are ignored.
  static NostrEvent fromJson(const wire::Json& json);
};

}  // namespace ruvo
