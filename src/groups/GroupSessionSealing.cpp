// Group envelopes: the plain form (kind 0x22, 2341-byte header) and the padded form (kind 0x02,
// 211-byte header, filler up to a size bucket), both carrying a signed, padded body under the
// sender's message key.
#include <array>
#include <limits>
#include <string_view>

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Padding.hpp"
#include "crypto/Random.hpp"
#include "groups/GroupSession.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Envelope.hpp"

namespace ruvo {

namespace {

using platform::ChaChaPoly;
using platform::Ed25519PrivateKey;
using platform::MLDSA65PrivateKey;

constexpr std::uint8_t plainKind = 0x22;
constexpr std::uint8_t paddedKind = 0x02;
constexpr std::size_t plainHeaderSize = Envelope::fullHeaderSize;
constexpr std::size_t paddedHeaderSize = Envelope::sparseHeaderSize;
constexpr std::array<std::size_t, 4> bodyBuckets = {512, 2048, 8192, 16384};
constexpr std::size_t classicBlockSize = Ed25519PrivateKey::signatureByteCount;
constexpr std::size_t postQuantumBlockSize = classicBlockSize +
                                             MLDSA65PrivateKey::signatureByteCount +
                                             MLDSA65PrivateKey::publicKeyByteCount;
constexpr std::string_view fillerLabel = "envelope/filler";

[[noreturn]] void failSealing(CryptoError::Case c) { throw CryptoError(c); }

Bytes sealedUuidBytes(const QUuid& id) {
  const QByteArray raw = id.toRfc4122();
  return Bytes(raw.begin(), raw.end());
}

Bytes concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Wipes a message or chain key when it leaves scope, whichever way.
struct WipeOnExit {
  Bytes& bytes;
  ~WipeOnExit() { platform::secureWipe(bytes.data(), bytes.size()); }
};

// The message key of index `target` of a receiving chain, and the chain as it stands once that
// key is used; the caller's chain is untouched.
struct KeyLookup {
  Bytes messageKey;
  GroupSession::Receiving after;
};

KeyLookup lookUpKey(const GroupSession::Receiving& chain, std::uint32_t target) {
  KeyLookup result{{}, chain};
  if (auto kept = result.after.skipped.find(target); kept != result.after.skipped.end()) {
    result.messageKey = std::move(kept->second);
    result.after.skipped.erase(kept);
    return result;
  }
  if (target < chain.next) failSealing(CryptoError::Case::decryptionFailed);
  if (target - chain.next > GroupSession::maximumSkippedKeys) {
    failSealing(CryptoError::Case::tooManySkippedMessages);
  }
  // `next` becomes target + 1, which the last index cannot give.
  if (target == std::numeric_limits<std::uint32_t>::max()) {
    failSealing(CryptoError::Case::decryptionFailed);
  }
  Bytes key = chain.chain;
  for (std::uint32_t index = chain.next;; ++index) {
    ChainStep step = chainStep(key);
    platform::secureWipe(key.data(), key.size());
    key = std::move(step.nextChainKey);
    if (index == target) {
      result.messageKey = std::move(step.messageKey);
      break;
    }
    result.after.skipped[index] = std::move(step.messageKey);
  }
  result.after.chain = std::move(key);
  result.after.next = target + 1;
  while (result.after.skipped.size() > GroupSession::maximumSkippedKeys) {
    result.after.skipped.erase(result.after.skipped.begin());
  }
  return result;
}

}  // namespace

Bytes GroupSession::associatedData(const Address& address, std::string_view mailbox,
                                   ByteView header, bool padded) const {
  const std::string_view label = padded ? "Tavelo/v4/group" : "Tavelo/v2/group";
  Bytes out(label.begin(), label.end());
  const Bytes group = sealedUuidBytes(groupID);
  out.insert(out.end(), group.begin(), group.end());
  appendBigEndianUInt32(out, address.epoch);
  const Bytes sender = sealedUuidBytes(address.sender);
  out.insert(out.end(), sender.begin(), sender.end());
  appendBigEndianUInt32(out, address.index);
  if (const std::optional<Bytes> mailboxBytes = bytesFromHex(mailbox)) {
    out.insert(out.end(), mailboxBytes->begin(), mailboxBytes->end());
  }
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

GroupSession::Sealed GroupSession::seal(ByteView message) {
  if (!includesMe()) failSealing(CryptoError::Case::invalidKey);
  if (current.sendIndex == std::numeric_limits<std::uint32_t>::max()) {
    failSealing(
        CryptoError::Case::invalidKey);  // the send chain is used up; only a new epoch helps
  }
  ChainStep step = chainStep(current.sendChain);
  WipeOnExit wipeNext{step.nextChainKey};
  WipeOnExit wipeKey{step.messageKey};  // moved into the result on success
  const Address address{current.number, me, current.sendIndex};
  const std::string mailboxHex = mailboxText(address, current.addressKey);

  const bool padded = current.isShaped();
  const Bytes header = randomBytes(padded ? paddedHeaderSize : plainHeaderSize);
  const Bytes authenticated = associatedData(address, mailboxHex, header, padded);
  const Bytes signedBytes = concat(authenticated, message);

  Bytes block = Ed25519PrivateKey(signingKey).signature(signedBytes);
  if (current.requiresPostQuantumSignature()) {
    if (!postQuantumSeed) failSealing(CryptoError::Case::invalidKey);
    const MLDSA65PrivateKey postQuantumKey(*postQuantumSeed);
    const Bytes signature = postQuantumKey.signature(signedBytes);
    const Bytes publicKey = postQuantumKey.publicKey();
    block.insert(block.end(), signature.begin(), signature.end());
    block.insert(block.end(), publicKey.begin(), publicKey.end());
  }
  Bytes body = padMessage(concat(block, message));
  WipeOnExit wipeBody{body};
  const Bytes box = ChaChaPoly::seal(body, step.messageKey, authenticated);

  Bytes envelope;
  envelope.reserve(1 + header.size() + box.size());
  envelope.push_back(padded ? paddedKind : plainKind);
  envelope.insert(envelope.end(), header.begin(), header.end());
  envelope.insert(envelope.end(), box.begin(), box.end());
  if (padded) {
    const auto length = static_cast<std::int64_t>(envelope.size());
    const auto fillerLength = static_cast<std::size_t>(Envelope::paddedSize(length) - length);
    if (fillerLength > 0) {
      const Bytes filler = hkdf(step.messageKey, {}, fillerLabel, fillerLength);
      envelope.insert(envelope.end(), filler.begin(), filler.end());
    }
  }

  // Only now, with nothing left that can failSealing, does the session move on.
  current.sendChain = step.nextChainKey;
  current.sendIndex += 1;
  return Sealed{mailboxHex, std::move(envelope), std::move(step.messageKey)};
}

GroupSession::Opened GroupSession::open(ByteView envelope, const Address& address,
                                        std::string_view mailbox) {
  const std::optional<EpochSlot> slot = epochSlot(address.epoch);
  if (!slot) failSealing(CryptoError::Case::decryptionFailed);
  const EpochState& epoch = stateAt(*slot);
  if (address.sender == me) failSealing(CryptoError::Case::decryptionFailed);
  const std::optional<GroupMember> sender = epoch.member(address.sender);
  if (!sender) failSealing(CryptoError::Case::decryptionFailed);
  const auto chain = epoch.receiving.find(address.sender);
  if (chain == epoch.receiving.end()) failSealing(CryptoError::Case::decryptionFailed);
  if (mailboxText(address, epoch.addressKey) != mailbox) {
    failSealing(CryptoError::Case::decryptionFailed);
  }
  if (!slot->isCurrent && !current.member(address.sender)) {
    failSealing(CryptoError::Case::decryptionFailed);
  }

  KeyLookup lookup = lookUpKey(chain->second, address.index);
  WipeOnExit wipeKey{lookup.messageKey};

  if (envelope.empty()) failSealing(CryptoError::Case::malformed);
  const std::uint8_t kind = envelope[0];
  if (kind != plainKind && kind != paddedKind) failSealing(CryptoError::Case::malformed);
  const bool padded = kind == paddedKind;
  if (padded && Envelope::paddedSize(static_cast<std::int64_t>(envelope.size())) !=
                    static_cast<std::int64_t>(envelope.size())) {
    failSealing(CryptoError::Case::malformed);
  }
  const std::size_t headerSize = padded ? paddedHeaderSize : plainHeaderSize;
  if (envelope.size() - 1 < headerSize) failSealing(CryptoError::Case::malformed);
  const ByteView header = envelope.subspan(1, headerSize);
  const ByteView rest = envelope.subspan(1 + headerSize);
  const Bytes authenticated = associatedData(address, mailbox, header, padded);

  std::optional<Bytes> body;
  std::size_t opened = 0;
  auto tryOpen = [&](std::size_t length) {
    if (length < ChaChaPoly::overhead) return false;
    try {
      body = ChaChaPoly::open(rest.first(length), lookup.messageKey, authenticated);
      opened = length;
      return true;
    } catch (const platform::PlatformCryptoError&) {
      return false;
    }
  };
  if (padded) {
    for (const std::size_t bucket : bodyBuckets) {
      const std::size_t length = bucket + ChaChaPoly::overhead;
      if (length > rest.size()) continue;
      if (tryOpen(length)) break;
    }
  } else {
    tryOpen(rest.size());
  }
  if (!body) failSealing(CryptoError::Case::decryptionFailed);
  WipeOnExit wipeBody{*body};

  const ByteView trailing = rest.subspan(opened);
  if (!trailing.empty()) {
    const Bytes filler = hkdf(lookup.messageKey, {}, fillerLabel, trailing.size());
    if (!platform::constantTimeEqual(filler, trailing))
      failSealing(CryptoError::Case::decryptionFailed);
  }

  Bytes content = unpadMessage(*body);
  WipeOnExit wipeContent{content};
  const bool postQuantum = epoch.requiresPostQuantumSignature();
  const std::size_t blockSize = postQuantum ? postQuantumBlockSize : classicBlockSize;
  if (content.size() < blockSize) failSealing(CryptoError::Case::malformed);
  const ByteView contentView(content);
  const ByteView message = contentView.subspan(blockSize);
  const Bytes signedBytes = concat(authenticated, message);

  if (!Ed25519PrivateKey::isValidSignature(contentView.first(classicBlockSize), signedBytes,
                                           sender->signingKey)) {
    failSealing(CryptoError::Case::decryptionFailed);
  }
  if (postQuantum) {
    const ByteView signature =
        contentView.subspan(classicBlockSize, MLDSA65PrivateKey::signatureByteCount);
    const ByteView publicKey =
        contentView.subspan(classicBlockSize + MLDSA65PrivateKey::signatureByteCount,
                            MLDSA65PrivateKey::publicKeyByteCount);
    if (!sender->postQuantumKeyHash ||
        platform::SHA256::hash(publicKey) != *sender->postQuantumKeyHash ||
        !MLDSA65PrivateKey::isValidSignature(signature, signedBytes, publicKey)) {
      failSealing(CryptoError::Case::decryptionFailed);
    }
  }

  Opened result{Bytes(message.begin(), message.end()), address.sender, lookup.messageKey};
  stateAt(*slot).receiving[address.sender] = std::move(lookup.after);
  return result;
}

}  // namespace ruvo
