#pragma once

#include <QUuid>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SchnorrKey.hpp"
#include "groups/GroupKeys.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"
#include "protocol/GroupEpoch.hpp"
#include "protocol/GroupMember.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

// One member's key state of one group: its identity and private signing keys, the current epoch
// and up to four earlier ones kept for late messages. A plain value: callers load it, change a
// copy and store the copy back. Every throwing operation leaves the value as it was.
struct GroupSession {
  // A receiving chain older than this many unreached indices is refused, and no more than this
  // many passed-over keys are kept per sender and epoch.
  static constexpr std::uint32_t maximumSkippedKeys = 200;
  static constexpr std::size_t maximumPreviousEpochs = 4;
  static constexpr std::size_t listeningWindow = 6;
  static constexpr std::size_t listenedSkippedKeys = 10;

  // The receiving chain of one sender in one epoch.
  struct Receiving {
    Bytes chain;                             // yields the message key of index `next`
    std::uint32_t next = 0;                  // lowest index not reached yet
    std::map<std::uint32_t, Bytes> skipped;  // passed-over message keys by index

    bool operator==(const Receiving&) const = default;
  };

  // One member's state of one epoch.
  struct EpochState {
    std::uint32_t number = 0;
    std::vector<GroupMember> members;
    std::vector<std::string> relays;
    Bytes addressKey;
    Bytes sendChain;
    std::uint32_t sendIndex = 0;
    std::map<QUuid, Receiving> receiving;  // every member but the session's own
    std::optional<Date> endedAt;           // absent while current
    std::optional<bool> shaped;

    bool operator==(const EpochState&) const = default;

    // Takes a member id; returns the first entry of `members` with it, or nothing. Never throws.
    std::optional<GroupMember> member(const QUuid& id) const;
    // Takes nothing; returns true when every member has announced a post-quantum key. Never throws.
    bool requiresPostQuantumSignature() const;
    // Takes nothing; returns true when envelopes are sealed in the padded form. Never throws.
    bool isShaped() const { return shaped.value_or(false); }
  };

  // The identity of one group mailbox.
  struct Address {
    std::uint32_t epoch = 0;
    QUuid sender;
    std::uint32_t index = 0;

    bool operator==(const Address&) const = default;
  };

  struct Sealed {
    std::string mailbox;  // 64 lowercase hex digits
    Bytes envelope;
    Bytes messageKey;
  };

  struct Opened {
    Bytes plaintext;
    QUuid sender;
    Bytes messageKey;
  };

  // Where an epoch number lives in the session: `current`, or an index into `previous`.
  struct EpochSlot {
    bool isCurrent = false;
    std::size_t previousIndex = 0;

    bool operator==(const EpochSlot&) const = default;
  };

  QUuid groupID;
  QUuid me;
  Bytes signingKey;                      // own Ed25519 private key (32-byte seed)
  std::optional<Bytes> postQuantumSeed;  // own ML-DSA-65 seed
  EpochState current;
  std::vector<EpochState> previous;  // newest first, at most four
  int formatVersion = 1;

  bool operator==(const GroupSession&) const = default;

  // --- epochs and keys ---

  // Takes the group id, the own member id, the own Ed25519 private key, the own ML-DSA-65 seed
  // (or none) and an epoch; returns a session with that epoch current; throws
  // CryptoError(invalidKey) for an unacceptable epoch, an epoch without the own id, a key that
  // does not match the listed one, or a listed post-quantum key hash this side cannot produce.
  static GroupSession fromEpoch(const QUuid& groupID, const QUuid& me, ByteView signingKey,
                                const std::optional<Bytes>& postQuantumSeed,
                                const GroupEpoch& epoch);
  // Takes an epoch, the group id and the own id; returns the own state of that epoch (member
  // names cleaned). Never throws.
  static EpochState deriveEpochState(const GroupEpoch& epoch, const QUuid& groupID,
                                     const QUuid& me);
  // Takes a newer epoch and the date the current one ends; makes it current; throws
  // CryptoError(malformed) for an unacceptable epoch or a number not above the current one, and
  // CryptoError(invalidKey) when the own listed key hash does not match the own seed.
  void startEpoch(const GroupEpoch& epoch, Date date);
  // Takes an older epoch not yet held and its end date; files it among `previous`; throws
  // CryptoError(malformed) when it is unacceptable, held, newer, without the own id, or older than
  // every kept epoch while four are kept.
  void addPastEpoch(const GroupEpoch& epoch, Date date);
  // Takes an epoch number; returns where the session holds it, or nothing. Never throws.
  std::optional<EpochSlot> epochSlot(std::uint32_t number) const;
  // Takes a date; removes every previous epoch that ended strictly before it. Never throws.
  void dropEpochs(Date date);
  // Takes nothing; returns true when the current epoch lists the own member. Never throws.
  bool includesMe() const;
  // Takes nothing; returns true when the own current entry lacks this side's post-quantum key
  // hash. Never throws.
  bool needsPostQuantumAnnouncement() const;
  // Takes nothing; returns the SHA-256 of the own ML-DSA-65 public key, or nothing. Never throws.
  std::optional<Bytes> ownPostQuantumKeyHash() const;
  // Takes a member id; returns its entry in the newest epoch that lists it, or nothing.
  std::optional<GroupMember> knownMember(const QUuid& id) const;
  // Takes nothing; returns the mailboxes to listen on: for every other member still in the
  // current epoch, in every held epoch, the next six indices and its ten highest skipped indices.
  std::vector<Address> listeningAddresses() const;
  // Takes an address and the address key of its epoch; returns the mailbox key. Never throws.
  static SchnorrKey mailbox(const Address& address, ByteView addressKey);
  // Takes an address and the address key of its epoch; returns the mailbox as 64 lowercase hex
  // digits. Never throws.
  static std::string mailboxText(const Address& address, ByteView addressKey);
  // Takes nothing; returns the relays of every held epoch, without duplicates, sorted.
  std::vector<std::string> allRelays() const;

  // --- sealing and opening ---

  // Takes a message; returns it sealed for the next own index of the current epoch, the session
  // advanced; throws CryptoError(invalidKey) when the own member is not in the current epoch or a
  // needed post-quantum seed is absent, CryptoError(messageTooLarge) past the largest bucket, and
  // the platform's error for an unusable key. Nothing changes when it throws.
  Sealed seal(ByteView message);
  // Takes an envelope, the address the mailbox map gives for it and the mailbox text; returns the
  // opened message, the sender's receiving chain advanced; throws CryptoError(decryptionFailed,
  // tooManySkippedMessages or malformed) as the checks fail. Nothing changes when it throws.
  Opened open(ByteView envelope, const Address& address, std::string_view mailbox);
  // Takes an address, the mailbox text, the header and the form; returns the authenticated data
  // that the AEAD binds and both signatures cover. Never throws.
  Bytes associatedData(const Address& address, std::string_view mailbox, ByteView header,
                       bool padded) const;

  // --- stored form ---

  // Takes nothing; returns the stored JSON object ("v" always 1, optionals left out).
  wire::Json toJson() const;
  // Takes a JSON value; returns the session; throws DecodingError for a missing or mistyped key.
  static GroupSession fromJson(const wire::Json& json);

 private:
  EpochState& stateAt(const EpochSlot& slot);
};

}  // namespace ruvo

template <>
struct std::hash<ruvo::GroupSession::Address> {
  std::size_t operator()(const ruvo::GroupSession::Address& address) const noexcept;
};
