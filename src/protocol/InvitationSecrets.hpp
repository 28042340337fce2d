#pragma once

#include <cstdint>

#include "platform/Bytes.hpp"
#include "protocol/Session.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

struct Invitation;

// The inviter's private half of an invitation, kept sealed until the invitee's first message
// arrives. Its bytes are wiped when it is destroyed.
struct InvitationSecrets {
  Bytes kemSeed;            // X-Wing private key seed, 32 bytes
  Bytes ratchetPrivateKey;  // raw X25519 private key, 32 bytes
  Bytes mailboxPrivateKey;  // secp256k1 secret of the invitation's mailbox, 32 bytes
  std::int64_t formatVersion = 1;

  InvitationSecrets() = default;
  InvitationSecrets(Bytes kem, Bytes ratchet, Bytes mailbox)
      : kemSeed(std::move(kem)),
        ratchetPrivateKey(std::move(ratchet)),
        mailboxPrivateKey(std::move(mailbox)) {}
  InvitationSecrets(const InvitationSecrets&) = default;
  InvitationSecrets& operator=(const InvitationSecrets&) = default;
  InvitationSecrets(InvitationSecrets&&) noexcept = default;
  InvitationSecrets& operator=(InvitationSecrets&&) noexcept = default;
  ~InvitationSecrets();

  bool operator==(const InvitationSecrets&) const = default;

  // Takes the invitation as read back from its link and the invitee's encapsulated key; returns
  // the inviter's session (responder ratchet, mirrored address keys). Throws the platform's error
  // when the key cannot be rebuilt or decapsulation fails, and passes on ratchet start errors.
  Session complete(const Invitation& invitation, ByteView encapsulated) const;

  // Takes nothing; returns the JSON object ("v" 1, the three keys in Base64).
  wire::Json toJson() const;
  // Takes a JSON value; returns the secrets (formatVersion always 1, "v" is not read); throws
  // DecodingError when one of the three keys is missing or not Base64.
  static InvitationSecrets fromJson(const wire::Json& json);
};

}  // namespace ruvo
