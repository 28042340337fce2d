// Sealing and opening messages: the sending chain, header forms, header-key trial, kept keys for
// late messages and the ratchet step.
#include <algorithm>
#include <limits>

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

using platform::ChaChaPoly;
using platform::MLKEM768PrivateKey;
using platform::PlatformCryptoError;

constexpr std::uint8_t flagCiphertext = 0x01;
constexpr std::uint8_t flagHoldsNextKeys = 0x02;

[[noreturn]] void fail(CryptoError::Case c) { throw CryptoError(c); }

Bytes concat(ByteView a, ByteView b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::optional<Bytes> tryOpen(ByteView sealed, ByteView key, ByteView associatedData) {
  try {
    return ChaChaPoly::open(sealed, key, associatedData);
  } catch (const PlatformCryptoError&) {
    return std::nullopt;
  }
}

}  // namespace

DoubleRatchet::Encrypted DoubleRatchet::encrypt(ByteView plaintext, ByteView associatedData,
                                                bool nextKeysAllowed) {
  DoubleRatchet working = *this;
  Encrypted result = working.encryptInPlace(plaintext, associatedData, nextKeysAllowed);
  std::swap(*this, working);  // the old state leaves with `working` and is wiped there
  return result;
}

DoubleRatchet::Decrypted DoubleRatchet::decrypt(ByteView sealedHeader, ByteView body,
                                                ByteView associatedData) {
  DoubleRatchet working = *this;
  Decrypted result = working.decryptInPlace(sealedHeader, body, associatedData);
  std::swap(*this, working);
  return result;
}

std::uint8_t DoubleRatchet::nextKeysFlag(bool nextKeysAllowed) const {
  return nextKeysAllowed && nextReceiveHeaderKey && nextReceiveAddressKey ? flagHoldsNextKeys : 0;
}

DoubleRatchet::Encrypted DoubleRatchet::encryptInPlace(ByteView plaintext, ByteView associatedData,
                                                       bool nextKeysAllowed) {
  if (!sendChain) fail(CryptoError::Case::invalidKey);
  if (sendChainSparse && !sparse) fail(CryptoError::Case::invalidKey);
  // The message number must not wrap within one chain.
  if (sendCount == std::numeric_limits<std::uint32_t>::max()) fail(CryptoError::Case::invalidKey);

  ChainStep step = chainStep(*sendChain);
  wipe(*sendChain);
  sendChain = std::move(step.nextChainKey);
  const Bytes ratchetPublic = ownRatchetKey_.of(sendingKey).publicKey();
  const std::uint8_t holdsNext = nextKeysFlag(nextKeysAllowed);

  Bytes header;
  if (sendChainSparse) {
    std::uint64_t sealedLength = std::uint64_t{plaintext.size()} + sealOverhead;
    if (sealedLength > std::numeric_limits<std::uint32_t>::max()) {
      fail(CryptoError::Case::messageTooLarge);
    }
    SparseKEM::Piece piece = sparse->nextPiece();
    header.reserve(sparseHeaderByteCount);
    header.insert(header.end(), ratchetPublic.begin(), ratchetPublic.end());
    header.push_back(holdsNext);
    appendBigEndianUInt32(header, previousSendCount);
    appendBigEndianUInt32(header, sendCount);
    appendBigEndianUInt32(header, static_cast<std::uint32_t>(sealedLength));
    appendBigEndianUInt32(header, sendChainEpoch);
    Bytes pieceBytes = SparseKEM::pieceBytes(piece);
    header.insert(header.end(), pieceBytes.begin(), pieceBytes.end());
  } else {
    const Bytes kemPublic = ownKEMKey_.of(kemSeed).publicKey();
    std::uint8_t flags = holdsNext | (sendKEMCiphertext ? flagCiphertext : 0);
    header.reserve(fullHeaderByteCount);
    header.insert(header.end(), ratchetPublic.begin(), ratchetPublic.end());
    header.insert(header.end(), kemPublic.begin(), kemPublic.end());
    header.push_back(flags);
    if (sendKEMCiphertext) {
      header.insert(header.end(), sendKEMCiphertext->begin(), sendKEMCiphertext->end());
    } else {
      header.resize(header.size() + MLKEM768PrivateKey::ciphertextByteCount, 0);
    }
    appendBigEndianUInt32(header, previousSendCount);
    appendBigEndianUInt32(header, sendCount);
  }
  ++sendCount;
  return seal(std::move(header), plaintext, associatedData, std::move(step.messageKey),
              sendChainSparse);
}

DoubleRatchet::Encrypted DoubleRatchet::seal(Bytes header, ByteView plaintext,
                                             ByteView associatedData, Bytes messageKey,
                                             bool sparseForm) const {
  Encrypted out;
  out.header = ChaChaPoly::seal(header, sendHeaderKey, associatedData);
  out.body = ChaChaPoly::seal(plaintext, messageKey, concat(associatedData, out.header));
  out.messageKey = std::move(messageKey);
  out.sparse = sparseForm;
  return out;
}

DoubleRatchet::OpenedHeader DoubleRatchet::openHeader(ByteView sealedHeader,
                                                      ByteView associatedData) const {
  if (sealedHeader.size() < sealOverhead) fail(CryptoError::Case::decryptionFailed);
  if (auto header = tryOpen(sealedHeader, receiveHeaderKey, associatedData)) {
    return {std::move(*header), HeaderKey::current, {}};
  }
  if (nextReceiveHeaderKey) {
    if (auto header = tryOpen(sealedHeader, *nextReceiveHeaderKey, associatedData)) {
      return {std::move(*header), HeaderKey::next, {}};
    }
  }
  // std::map walks the chain ids in ascending text order.
  for (const auto& [chainID, key] : previousReceiveHeaderKeys) {
    if (auto header = tryOpen(sealedHeader, key, associatedData)) {
      return {std::move(*header), HeaderKey::previous, chainID};
    }
  }
  fail(CryptoError::Case::decryptionFailed);
}

DoubleRatchet::Decrypted DoubleRatchet::decryptInPlace(ByteView sealedHeader, ByteView body,
                                                       ByteView associatedData) {
  OpenedHeader opened = openHeader(sealedHeader, associatedData);
  const Bytes& header = opened.header;
  if (header.size() < 32) fail(CryptoError::Case::malformed);
  if (header.size() != fullHeaderByteCount && header.size() != sparseHeaderByteCount) {
    fail(CryptoError::Case::malformed);
  }

  ByteReader reader(header);
  const Bytes theirPublic = reader.read(32);
  PostQuantumInput input;
  std::uint8_t flags = 0;
  std::uint32_t previousCount = 0;
  std::uint32_t number = 0;
  ByteView sealedBody = body;
  ByteView filler;
  SparseKEM::Piece piece;
  if (header.size() == fullHeaderByteCount) {
    input.kemPublic = reader.read(MLKEM768PrivateKey::publicKeyByteCount);
    flags = reader.readByte();
    Bytes ciphertext = reader.read(MLKEM768PrivateKey::ciphertextByteCount);
    if (flags & flagCiphertext) input.ciphertext = std::move(ciphertext);
    previousCount = reader.readUInt32();
    number = reader.readUInt32();
  } else {
    input.sparseForm = true;
    flags = reader.readByte();
    previousCount = reader.readUInt32();
    number = reader.readUInt32();
    std::uint32_t sealedLength = reader.readUInt32();
    input.chainEpoch = reader.readUInt32();
    piece = SparseKEM::readPiece(reader);
    if (sealedLength < sealOverhead || sealedLength > body.size()) {
      fail(CryptoError::Case::malformed);
    }
    sealedBody = body.first(sealedLength);
    filler = body.subspan(sealedLength);
  }
  const Bytes bodyAssociatedData = concat(associatedData, sealedHeader);

  if (input.sparseForm) requestSparseKEM();
  if (opened.which == HeaderKey::previous && hexString(theirPublic) != opened.previousChainID) {
    fail(CryptoError::Case::decryptionFailed);
  }

  Bytes messageKey;
  const std::string id = skippedKeyID(theirPublic, number);
  if (auto kept = skipped.find(id); kept != skipped.end()) {
    messageKey = std::move(kept->second);
    skipped.erase(kept);
    std::erase(skippedOrder, id);
    prunePreviousHeaderKeys();
  } else {
    const bool holdsNext = (flags & flagHoldsNextKeys) != 0;
    const bool sameChain = receivingPublic && *receivingPublic == theirPublic;
    switch (opened.which) {
      case HeaderKey::previous:
        fail(CryptoError::Case::decryptionFailed);
      case HeaderKey::next:
        if (sameChain) fail(CryptoError::Case::decryptionFailed);
        skipMessageKeys(previousCount);
        ratchetStep(theirPublic, input, holdsNext, true);
        break;
      case HeaderKey::current:
        if (!sameChain) {
          if (receiveRatcheting) fail(CryptoError::Case::decryptionFailed);
          skipMessageKeys(previousCount);
          ratchetStep(theirPublic, input, holdsNext, false);
        }
        break;
    }
    skipMessageKeys(number);
    if (!receiveChain) fail(CryptoError::Case::decryptionFailed);
    // The message number must not wrap within one chain.
    if (receiveCount == std::numeric_limits<std::uint32_t>::max()) {
      fail(CryptoError::Case::decryptionFailed);
    }
    ChainStep step = chainStep(*receiveChain);
    wipe(*receiveChain);
    receiveChain = std::move(step.nextChainKey);
    ++receiveCount;
    messageKey = std::move(step.messageKey);
  }

  Bytes plaintext = openBody(sealedBody, messageKey, bodyAssociatedData);
  if (!filler.empty()) {
    Bytes expected = hkdf(messageKey, {}, "envelope/filler", filler.size());
    if (!platform::constantTimeEqual(expected, filler)) fail(CryptoError::Case::decryptionFailed);
  }
  if (input.sparseForm && sparse) sparse->receive(piece, input.chainEpoch);
  return {std::move(plaintext), std::move(messageKey)};
}

void DoubleRatchet::skipMessageKeys(std::uint32_t until) {
  if (!receiveChain || !receivingPublic || until < receiveCount) return;
  if (until - receiveCount > maxSkipped) fail(CryptoError::Case::tooManySkippedMessages);
  for (std::uint32_t c = receiveCount; c < until; ++c) {
    ChainStep step = chainStep(*receiveChain);
    std::string id = skippedKeyID(*receivingPublic, c);
    if (auto old = skipped.find(id); old != skipped.end()) wipe(old->second);
    skipped[id] = std::move(step.messageKey);
    skippedOrder.push_back(std::move(id));
    wipe(*receiveChain);
    receiveChain = std::move(step.nextChainKey);
    receiveCount = c + 1;
  }
  if (skippedOrder.size() > maxSkipped) {
    std::size_t excess = skippedOrder.size() - maxSkipped;
    for (std::size_t i = 0; i < excess; ++i) {
      if (auto old = skipped.find(skippedOrder[i]); old != skipped.end()) {
        wipe(old->second);
        skipped.erase(old);
      }
    }
    skippedOrder.erase(skippedOrder.begin(), skippedOrder.begin() + static_cast<long>(excess));
  }
  prunePreviousHeaderKeys();
}

void DoubleRatchet::prunePreviousHeaderKeys() {
  if (previousReceiveHeaderKeys.empty()) return;
  std::vector<std::string_view> live;
  live.reserve(skippedOrder.size());
  for (const std::string& id : skippedOrder) {
    std::string_view view(id);
    live.push_back(view.substr(0, view.find(':')));
  }
  for (auto it = previousReceiveHeaderKeys.begin(); it != previousReceiveHeaderKeys.end();) {
    if (std::find(live.begin(), live.end(), it->first) == live.end()) {
      wipe(it->second);
      it = previousReceiveHeaderKeys.erase(it);
    } else {
      ++it;
    }
  }
}

void DoubleRatchet::ratchetStep(ByteView theirPublic, const PostQuantumInput& input,
                                bool holdsNextKeys, bool rotate) {
  // Receiving half.
  Bytes secret;
  std::optional<Bytes> theirKEM;
  if (input.sparseForm) {
    if (!sparse) fail(CryptoError::Case::decryptionFailed);
    secret = sparse->peerSecret(input.chainEpoch);
    theirKEM = theirKEMPublic;
  } else if (input.ciphertext) {
    secret = ownKEMKey_.of(kemSeed).decapsulate(*input.ciphertext);
    theirKEM = input.kemPublic;
  } else {
    // Only the responder's very first receiving chain is keyed without a post-quantum secret.
    if (receivingPublic) fail(CryptoError::Case::decryptionFailed);
    theirKEM = input.kemPublic;
  }
  Bytes input1 = concat(ownRatchetKey_.of(sendingKey).sharedSecret(theirPublic), secret);
  RootStep receiving = rootStep(rootKey, input1);
  wipe(input1);
  wipe(secret);

  if (rotate) {
    if (!nextReceiveHeaderKey || !nextReceiveAddressKey) fail(CryptoError::Case::decryptionFailed);
    if (receivingPublic) {
      const std::string prefix = hexString(*receivingPublic) + ":";
      bool hasKept = std::any_of(skippedOrder.begin(), skippedOrder.end(),
                                 [&](const std::string& id) { return id.starts_with(prefix); });
      if (hasKept) previousReceiveHeaderKeys[hexString(*receivingPublic)] = receiveHeaderKey;
    }
    receiveHeaderKey = *nextReceiveHeaderKey;
    receiveAddressKey = *nextReceiveAddressKey;
    receiveRatcheting = true;
  }
  previousSendCount = sendCount;
  sendCount = 0;
  receiveCount = 0;
  receivingPublic = Bytes(theirPublic.begin(), theirPublic.end());
  theirKEMPublic = std::move(theirKEM);
  peerHoldsNextKeys = holdsNextKeys;
  rootKey = std::move(receiving.rootKey);
  receiveChain = std::move(receiving.chainKey);
  nextReceiveHeaderKey = std::move(receiving.nextHeaderKey);
  nextReceiveAddressKey = std::move(receiving.nextAddressKey);

  // Sending half.
  wipe(sendingKey);
  sendingKey = secretOf(ownRatchetKey_.fresh());
  Bytes sendSecret;
  const bool full = (!sparseWanted && theirKEMPublic) || (!sparse && theirKEMPublic);
  if (full) {
    wipe(kemSeed);
    kemSeed = secretOf(ownKEMKey_.fresh());
    platform::KEMResult encapsulated = MLKEM768PrivateKey::encapsulate(*theirKEMPublic);
    sendKEMCiphertext = std::move(encapsulated.encapsulated);
    sendSecret = std::move(encapsulated.sharedSecret);
    sendChainSparse = false;
  } else if (sparse) {
    sendSecret = sparse->ownSecret.value_or(Bytes{});
    sendChainEpoch = sparse->ownCompleted;
    sendChainSparse = true;
    sendKEMCiphertext.reset();
  } else {
    fail(CryptoError::Case::decryptionFailed);
  }
  Bytes input2 = concat(ownRatchetKey_.of(sendingKey).sharedSecret(theirPublic), sendSecret);
  RootStep sending = rootStep(rootKey, input2);
  wipe(input2);
  wipe(sendSecret);

  if (nextSendHeaderKey && nextSendAddressKey && (holdsNextKeys || sendRatcheting)) {
    sendHeaderKey = *nextSendHeaderKey;
    sendAddressKey = *nextSendAddressKey;
    sendRatcheting = true;
  }
  rootKey = std::move(sending.rootKey);
  sendChain = std::move(sending.chainKey);
  nextSendHeaderKey = std::move(sending.nextHeaderKey);
  nextSendAddressKey = std::move(sending.nextAddressKey);
}

Bytes DoubleRatchet::openBody(ByteView sealedBody, ByteView messageKey, ByteView associatedData) {
  if (sealedBody.size() < sealOverhead) fail(CryptoError::Case::decryptionFailed);
  std::optional<Bytes> plaintext = tryOpen(sealedBody, messageKey, associatedData);
  if (!plaintext) fail(CryptoError::Case::decryptionFailed);
  return std::move(*plaintext);
}

}  // namespace ruvo
