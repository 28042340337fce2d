#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"
#include "protocol/InvitationSecrets.hpp"
#include "protocol/Session.hpp"

namespace ruvo {

// The public half of an invitation, carried by an invite link or its QR code: everything an
// invitee needs to open a pairwise session with no server of its own.
struct Invitation {
  static constexpr std::uint8_t payloadVersion = 0x02;
  static constexpr std::size_t fixedPayloadSize = 1285;
  // A link cannot make the invitee open more relay connections than this.
  static constexpr std::size_t maximumRelays = 16;
  static constexpr std::string_view linkPrefix = "ruvo://invite#";
  static constexpr std::string_view levelPrefix = "ruvo-level=";

  Bytes kemPublicKey;      // X-Wing public key, 1216 bytes
  Bytes ratchetPublicKey;  // X25519 public key, 32 bytes
  std::string mailbox;     // x-only public key of the first-message mailbox, 64 lowercase hex
  std::vector<std::string> relays;
  Date expiresAt;  // whole seconds
  std::optional<std::int64_t> featureLevel;

  bool operator==(const Invitation&) const = default;

  // Takes nothing; returns the binary payload (version, expiry clamped to 32 bits, keys, mailbox,
  // relay and level lines); throws CryptoError(malformed) when mailbox is not hex.
  Bytes payload() const;
  // Takes nothing; returns "ruvo://invite#" and the payload in unpadded Base64url; throws as
  // payload().
  std::string link() const;
  // Takes link text; returns the invitation it carries, with at most 16 distinct public wss relays.
  // Throws CryptoError(malformed) for any structural fault or no usable relay, and the platform's
  // error when the X-Wing key is refused. Expiry is not checked.
  static Invitation fromLink(std::string_view link);
  // Takes link text that a person typed, pasted or scanned; returns its invitation as fromLink
  // does. Throws as fromLink, and CryptoError(malformed) as well when the payload is longer or
  // shorter than the one the format writes: characters added at the end of the link or some of
  // its end cut off. Such a link still reads, but with its last line changed (the level, most
  // often), and the session it opens never matches the inviter's.
  static Invitation fromEnteredLink(std::string_view link);

  // Takes the relay list, the own feature level, the lifetime in seconds and the current time;
  // returns a new invitation (level kept only from 4 on) and its secrets; throws the platform's
  // error when key generation fails.
  static std::pair<Invitation, InvitationSecrets> make(std::vector<std::string> relays,
                                                       std::int64_t featureLevel, double lifetime,
                                                       Date now = dateNow());
  // Takes the current time and the own feature level; returns the invitee's session and the
  // 1120-byte encapsulated key for the first envelopes. Throws CryptoError(invitationExpired) at
  // or after expiresAt, before any key work, and the platform's error for a refused key.
  std::pair<Session, Bytes> accept(Date now, std::int64_t ownFeatureLevel) const;
  // Takes the X-Wing shared secret; returns the 32-byte session secret, salted with the SHA-256
  // of this invitation's payload; throws as payload().
  Bytes sessionSecret(ByteView sharedSecret) const;
};

}  // namespace ruvo
