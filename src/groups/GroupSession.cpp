#include "groups/GroupSession.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "groups/GroupText.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

constexpr std::size_t keyLength = 32;

Bytes uuidBytes(const QUuid& id) {
  const QByteArray raw = id.toRfc4122();
  return Bytes(raw.begin(), raw.end());
}

Bytes initialChainKey(ByteView secret, ByteView salt, const QUuid& member) {
  return hkdf(secret, salt, "group/chain/" + wire::uuidText(member), keyLength);
}

[[noreturn]] void fail(CryptoError::Case c) { throw CryptoError(c); }

}  // namespace

std::optional<GroupMember> GroupSession::EpochState::member(const QUuid& id) const {
  const auto found = std::find_if(members.begin(), members.end(),
                                  [&](const GroupMember& m) { return m.id == id; });
  if (found == members.end()) return std::nullopt;
  return *found;
}

bool GroupSession::EpochState::requiresPostQuantumSignature() const {
  return std::all_of(members.begin(), members.end(),
                     [](const GroupMember& m) { return m.postQuantumKeyHash.has_value(); });
}

GroupSession::EpochState GroupSession::deriveEpochState(const GroupEpoch& epoch,
                                                        const QUuid& groupID, const QUuid& me) {
  const Bytes salt = uuidBytes(groupID);
  EpochState state;
  state.number = epoch.number;
  state.members = epoch.members;
  // Names arrive as the creator typed them; format characters in them could reorder the text of
  // notices and sender lines, so they are cleaned once here, where every received epoch enters.
  for (GroupMember& member : state.members) member.name = cleanName(member.name);
  state.relays = epoch.relays;
  state.shaped = epoch.shaped;
  for (const GroupMember& member : epoch.members) {
    if (member.id == me) continue;
    state.receiving[member.id] = Receiving{initialChainKey(epoch.secret, salt, member.id), 0, {}};
  }
  state.addressKey = hkdf(epoch.secret, salt, "group/address", keyLength);
  state.sendChain = initialChainKey(epoch.secret, salt, me);
  state.sendIndex = 0;
  return state;
}

GroupSession GroupSession::fromEpoch(const QUuid& groupID, const QUuid& me, ByteView signingKey,
                                     const std::optional<Bytes>& postQuantumSeed,
                                     const GroupEpoch& epoch) {
  if (!epoch.isAcceptable()) fail(CryptoError::Case::invalidKey);
  const auto own = std::find_if(epoch.members.begin(), epoch.members.end(),
                                [&](const GroupMember& m) { return m.id == me; });
  if (own == epoch.members.end()) fail(CryptoError::Case::invalidKey);
  try {
    const platform::Ed25519PrivateKey key(signingKey);
    if (!platform::constantTimeEqual(key.publicKey(), own->signingKey)) {
      fail(CryptoError::Case::invalidKey);
    }
  } catch (const platform::PlatformCryptoError&) {
    fail(CryptoError::Case::invalidKey);
  }

  GroupSession session;
  session.groupID = groupID;
  session.me = me;
  session.signingKey = Bytes(signingKey.begin(), signingKey.end());
  session.postQuantumSeed = postQuantumSeed;
  session.current = deriveEpochState(epoch, groupID, me);
  session.formatVersion = 1;
  if (own->postQuantumKeyHash && session.ownPostQuantumKeyHash() != own->postQuantumKeyHash) {
    fail(CryptoError::Case::invalidKey);
  }
  return session;
}

void GroupSession::startEpoch(const GroupEpoch& epoch, Date date) {
  if (!epoch.isAcceptable()) fail(CryptoError::Case::malformed);
  if (epoch.number <= current.number) fail(CryptoError::Case::malformed);
  const auto own = std::find_if(epoch.members.begin(), epoch.members.end(),
                                [&](const GroupMember& m) { return m.id == me; });
  if (own != epoch.members.end() && own->postQuantumKeyHash &&
      ownPostQuantumKeyHash() != own->postQuantumKeyHash) {
    fail(CryptoError::Case::invalidKey);
  }
  EpochState next = deriveEpochState(epoch, groupID, me);
  current.endedAt = date;
  previous.insert(previous.begin(), std::move(current));
  current = std::move(next);
  if (previous.size() > maximumPreviousEpochs) previous.resize(maximumPreviousEpochs);
}

void GroupSession::addPastEpoch(const GroupEpoch& epoch, Date date) {
  if (!epoch.isAcceptable()) fail(CryptoError::Case::malformed);
  if (epoch.number >= current.number || epochSlot(epoch.number)) {
    fail(CryptoError::Case::malformed);
  }
  const bool listsMe = std::any_of(epoch.members.begin(), epoch.members.end(),
                                   [&](const GroupMember& m) { return m.id == me; });
  if (!listsMe) fail(CryptoError::Case::malformed);
  if (previous.size() >= maximumPreviousEpochs && epoch.number < previous.back().number) {
    fail(CryptoError::Case::malformed);
  }
  EpochState state = deriveEpochState(epoch, groupID, me);
  state.endedAt = date;
  previous.push_back(std::move(state));
  std::stable_sort(previous.begin(), previous.end(),
                   [](const EpochState& a, const EpochState& b) { return a.number > b.number; });
  if (previous.size() > maximumPreviousEpochs) previous.resize(maximumPreviousEpochs);
}

std::optional<GroupSession::EpochSlot> GroupSession::epochSlot(std::uint32_t number) const {
  if (current.number == number) return EpochSlot{true, 0};
  for (std::size_t i = 0; i < previous.size(); ++i) {
    if (previous[i].number == number) return EpochSlot{false, i};
  }
  return std::nullopt;
}

GroupSession::EpochState& GroupSession::stateAt(const EpochSlot& slot) {
  return slot.isCurrent ? current : previous.at(slot.previousIndex);
}

void GroupSession::dropEpochs(Date date) {
  std::erase_if(previous, [&](const EpochState& s) { return s.endedAt && *s.endedAt < date; });
}

bool GroupSession::includesMe() const { return current.member(me).has_value(); }

std::optional<Bytes> GroupSession::ownPostQuantumKeyHash() const {
  if (!postQuantumSeed) return std::nullopt;
  const std::optional<Bytes> publicKey = postQuantumPublicKey(*postQuantumSeed);
  if (!publicKey) return std::nullopt;
  return platform::SHA256::hash(*publicKey);
}

bool GroupSession::needsPostQuantumAnnouncement() const {
  const std::optional<GroupMember> own = current.member(me);
  if (!own) return false;
  const std::optional<Bytes> hash = ownPostQuantumKeyHash();
  return !(own->postQuantumKeyHash && hash && *own->postQuantumKeyHash == *hash);
}

std::optional<GroupMember> GroupSession::knownMember(const QUuid& id) const {
  if (auto found = current.member(id)) return found;
  for (const EpochState& state : previous) {
    if (auto found = state.member(id)) return found;
  }
  return std::nullopt;
}

std::vector<GroupSession::Address> GroupSession::listeningAddresses() const {
  std::vector<Address> addresses;
  auto visit = [&](const EpochState& epoch) {
    for (const GroupMember& member : epoch.members) {
      if (member.id == me || !current.member(member.id)) continue;
      const auto chain = epoch.receiving.find(member.id);
      if (chain == epoch.receiving.end()) continue;
      const Receiving& receiving = chain->second;
      // Near the end of the index range the window simply stops: no index wraps around.
      const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - receiving.next;
      const std::uint32_t extra =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(listeningWindow - 1), room);
      for (std::uint32_t k = 0; k <= extra; ++k) {
        addresses.push_back(Address{epoch.number, member.id, receiving.next + k});
      }
      auto first = receiving.skipped.begin();
      if (receiving.skipped.size() > listenedSkippedKeys) {
        std::advance(first,
                     static_cast<std::ptrdiff_t>(receiving.skipped.size() - listenedSkippedKeys));
      }
      for (auto it = first; it != receiving.skipped.end(); ++it) {
        addresses.push_back(Address{epoch.number, member.id, it->first});
      }
    }
  };
  visit(current);
  for (const EpochState& state : previous) visit(state);
  return addresses;
}

SchnorrKey GroupSession::mailbox(const Address& address, ByteView addressKey) {
  const std::string label =
      "group/address/" + wire::uuidText(address.sender) + "/" + std::to_string(address.index);
  Bytes seed = hkdf(addressKey, {}, label, keyLength);
  SchnorrKey key = SchnorrKey::fromSeed(seed);
  platform::secureWipe(seed.data(), seed.size());
  return key;
}

std::string GroupSession::mailboxText(const Address& address, ByteView addressKey) {
  return hexString(mailbox(address, addressKey).publicKey());
}

std::vector<std::string> GroupSession::allRelays() const {
  std::set<std::string> relays(current.relays.begin(), current.relays.end());
  for (const EpochState& state : previous) relays.insert(state.relays.begin(), state.relays.end());
  return {relays.begin(), relays.end()};
}

}  // namespace ruvo

std::size_t std::hash<ruvo::GroupSession::Address>::operator()(
    const ruvo::GroupSession::Address& address) const noexcept {
  std::size_t seed = std::hash<std::uint32_t>{}(address.epoch);
  auto combine = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(qHash(address.sender));
  combine(std::hash<std::uint32_t>{}(address.index));
  return seed;
}
