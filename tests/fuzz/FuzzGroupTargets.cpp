// Fuzz target of group envelopes as a member opens them from a group mailbox.

#include <QUuid>
#include <algorithm>
#include <array>
#include <vector>

#include "crypto/KeyDerivation.hpp"
#include "crypto/Padding.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "groups/GroupSession.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/GroupEpoch.hpp"

namespace ruvo::fuzz {
namespace {

using platform::ChaChaPoly;
using platform::Ed25519PrivateKey;
using platform::MLDSA65PrivateKey;

constexpr std::uint32_t kEpoch = 1;
constexpr std::uint8_t kPlainKind = 0x22;
constexpr std::uint8_t kPaddedKind = 0x02;
constexpr std::array<std::size_t, 4> kBodyBuckets = {512, 2048, 8192, 16384};

const QUuid kGroup("{6a1c3b52-8f0e-4d7a-9b1e-2c3d4e5f6a7b}");
const QUuid kReader("{11111111-2222-4333-8444-555555555555}");
const QUuid kSender("{99999999-8888-4777-8666-555555555555}");

Bytes seedOf(const QUuid& member) { return filled(32, member == kReader ? 0x0a : 0x0b); }
Bytes postQuantumSeedOf(const QUuid& member) { return filled(32, member == kReader ? 0x1a : 0x1b); }

// One kind of group: envelopes padded or plain, signatures classic or also post-quantum.
struct Variant {
  bool padded;
  bool postQuantum;
};

GroupSession sessionOf(const QUuid& member, Variant variant) {
  GroupEpoch epoch{kEpoch, filled(32, 0x77), {}, {"wss://relay.example.com"}, variant.padded};
  for (const QUuid& id : {kReader, kSender}) {
    GroupMember entry{id, id == kReader ? "reader" : "sender",
                      Ed25519PrivateKey(seedOf(id)).publicKey(), std::nullopt};
    if (variant.postQuantum) {
      entry.postQuantumKeyHash =
          platform::SHA256::hash(MLDSA65PrivateKey(postQuantumSeedOf(id)).publicKey());
    }
    epoch.members.push_back(entry);
  }
  const std::optional<Bytes> postQuantumSeed =
      variant.postQuantum ? std::optional<Bytes>(postQuantumSeedOf(member)) : std::nullopt;
  return GroupSession::fromEpoch(kGroup, member, seedOf(member), postQuantumSeed, epoch);
}

Variant variantOf(std::uint8_t choice) { return {(choice & 1) != 0, (choice & 2) != 0}; }

// The reader's session of each variant, made once.
const GroupSession& reader(std::uint8_t choice) {
  static const std::array<GroupSession, 4> sessions = {
      sessionOf(kReader, variantOf(0)), sessionOf(kReader, variantOf(1)),
      sessionOf(kReader, variantOf(2)), sessionOf(kReader, variantOf(3))};
  return sessions[choice & 3];
}

// The sender's message key of an index, from the reader's receiving chain.
Bytes messageKey(const GroupSession& session, std::uint32_t index) {
  Bytes chain = session.current.receiving.at(kSender).chain;
  for (std::uint32_t i = 0;; ++i) {
    ChainStep step = chainStep(chain);
    if (i == index) return step.messageKey;
    chain = std::move(step.nextChainKey);
  }
}

// The header every envelope built here carries.
Bytes fixedHeader(bool padded) {
  return filled(padded ? Envelope::sparseHeaderSize : Envelope::fullHeaderSize, 0x48);
}

// Takes a body (the padded, signed message) and where it goes; returns the envelope that seals
// it under the sender's message key, with filler in the padded form.
Bytes envelopeAround(ByteView body, const GroupSession& session,
                     const GroupSession::Address& address, bool padded) {
  const Bytes key = messageKey(session, address.index);
  const Bytes header = fixedHeader(padded);
  const Bytes authenticated = session.associatedData(
      address, GroupSession::mailboxText(address, session.current.addressKey), header, padded);
  Bytes envelope{padded ? kPaddedKind : kPlainKind};
  envelope.insert(envelope.end(), header.begin(), header.end());
  const Bytes box = ChaChaPoly::seal(body, key, authenticated);
  envelope.insert(envelope.end(), box.begin(), box.end());
  if (padded) {
    const auto length = static_cast<std::int64_t>(envelope.size());
    const auto fillerLength = static_cast<std::size_t>(Envelope::paddedSize(length) - length);
    const Bytes filler = hkdf(key, {}, "envelope/filler", fillerLength);
    envelope.insert(envelope.end(), filler.begin(), filler.end());
  }
  return envelope;
}

// The first byte chooses the group's variant (bits 0 and 1) and what the rest is (bit 2): the
// envelope itself, or the body that the envelope built here seals, so that the parsing behind
// the seal (length, signature blocks) is reached; a padded body is cut or filled with zeros to
// the nearest bucket. The second byte is the sender's index of the mailbox.
void runGroupEnvelope(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t choice = input.byte();
  const GroupSession::Address address{kEpoch, kSender, input.byte()};
  GroupSession session = reader(choice);
  const bool padded = variantOf(choice).padded;
  Bytes envelope(input.rest().begin(), input.rest().end());
  if (choice & 4) {
    Bytes body = envelope;
    if (padded) {
      const auto bucket = std::find_if(kBodyBuckets.begin(), kBodyBuckets.end(),
                                       [&](std::size_t b) { return b >= body.size(); });
      body.resize(bucket == kBodyBuckets.end() ? kBodyBuckets.back() : *bucket, 0);
    }
    envelope = envelopeAround(body, session, address, padded);
  }
  const std::string mailbox = GroupSession::mailboxText(address, session.current.addressKey);
  refusing([&] { (void)session.open(envelope, address, mailbox); });
}

std::vector<Bytes> groupEnvelopeSeeds() {
  std::vector<Bytes> seeds;
  const Bytes message =
      bytesOf(R"({"text":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","body":"hey"}})");
  for (std::uint8_t choice = 0; choice < 4; ++choice) {
    const Variant variant = variantOf(choice);
    GroupSession sender = sessionOf(kSender, variant);
    seeds.push_back(tagged(choice, Bytes{0}));
    Bytes& sealed = seeds.back();
    const Bytes envelope = sender.seal(message).envelope;
    sealed.insert(sealed.end(), envelope.begin(), envelope.end());

    // The same message signed over the fixed header, as the body of the built envelope.
    const GroupSession::Address address{kEpoch, kSender, 0};
    const Bytes authenticated = sender.associatedData(
        address, GroupSession::mailboxText(address, sender.current.addressKey),
        fixedHeader(variant.padded), variant.padded);
    Bytes signedBytes = authenticated;
    signedBytes.insert(signedBytes.end(), message.begin(), message.end());
    Bytes block = Ed25519PrivateKey(seedOf(kSender)).signature(signedBytes);
    if (variant.postQuantum) {
      const MLDSA65PrivateKey key(postQuantumSeedOf(kSender));
      const Bytes signature = key.signature(signedBytes);
      const Bytes publicKey = key.publicKey();
      block.insert(block.end(), signature.begin(), signature.end());
      block.insert(block.end(), publicKey.begin(), publicKey.end());
    }
    block.insert(block.end(), message.begin(), message.end());
    seeds.push_back(tagged(static_cast<std::uint8_t>(choice | 4), Bytes{0}));
    const Bytes body = padMessage(block);
    seeds.back().insert(seeds.back().end(), body.begin(), body.end());
  }
  return seeds;
}

constexpr Target kGroupTargets[] = {
    {"group_envelope", runGroupEnvelope, groupEnvelopeSeeds},
};

}  // namespace

std::span<const Target> groupTargets() { return kGroupTargets; }

}  // namespace ruvo::fuzz
