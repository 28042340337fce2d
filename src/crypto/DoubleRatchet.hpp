#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DerivedKey.hpp"
#include "crypto/SparseKEM.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// Takes an own raw X25519 private key and the other side's public key (32 bytes each); returns the
// raw shared secret; throws the platform's error for a wrong length or a failed agreement.
Bytes x25519SharedSecret(ByteView privateKey, ByteView publicKey);

// The whole per-contact state of the pairwise double ratchet: X25519 ratchet keys, ML-KEM-768
// material for full headers, the chains, kept message keys, header keys, mailbox address keys and
// the sparse exchange. A plain value: `encrypt` and `decrypt` change it only when they succeed, so
// a refused message leaves the state exactly as it was.
struct DoubleRatchet {
  static constexpr std::size_t maxSkipped = 500;
  static constexpr std::size_t fullHeaderByteCount = 2313;
  static constexpr std::size_t sparseHeaderByteCount = 183;
  static constexpr std::size_t sealOverhead = 28;

  // One sealed message: the sealed header (2341 or 211 bytes), the sealed body, the message key
  // (the caller derives the envelope filler from it) and whether the header is sparse.
  struct Encrypted {
    Bytes header;
    Bytes body;
    Bytes messageKey;
    bool sparse = false;
    bool operator==(const Encrypted&) const = default;
  };

  // One opened message: the plaintext and its message key.
  struct Decrypted {
    Bytes plaintext;
    Bytes messageKey;
  };

  Bytes sendingKey;
  std::optional<Bytes> receivingPublic;
  Bytes kemSeed;
  std::optional<Bytes> theirKEMPublic;
  std::optional<Bytes> sendKEMCiphertext;
  Bytes rootKey;
  std::optional<Bytes> sendChain;
  std::optional<Bytes> receiveChain;
  std::uint32_t sendCount = 0;
  std::uint32_t receiveCount = 0;
  std::uint32_t previousSendCount = 0;
  std::map<std::string, Bytes> skipped;
  std::vector<std::string> skippedOrder;
  Bytes sendHeaderKey;
  Bytes receiveHeaderKey;
  std::optional<Bytes> nextSendHeaderKey;
  std::optional<Bytes> nextReceiveHeaderKey;
  std::optional<Bytes> nextSendAddressKey;
  std::optional<Bytes> nextReceiveAddressKey;
  std::optional<Bytes> sendAddressKey;
  std::optional<Bytes> receiveAddressKey;
  bool sendRatcheting = false;
  bool receiveRatcheting = false;
  bool peerHoldsNextKeys = false;
  std::map<std::string, Bytes> previousReceiveHeaderKeys;
  std::optional<SparseKEM> sparse;
  bool sparseWanted = false;
  bool sendChainSparse = false;
  std::uint32_t sendChainEpoch = 0;
  std::int64_t formatVersion = 1;

  // Takes the session secret, the responder's ratchet public key and whether to start sparse;
  // returns the accepting side's first state, which can send at once; throws the platform's error.
  static DoubleRatchet startAsInitiator(ByteView sessionSecret, ByteView responderPublic,
                                        bool sparse);
  // Takes the session secret and the own ratchet private key kept with the invitation; returns the
  // inviting side's first state, which can send only after receiving; throws the platform's error.
  static DoubleRatchet startAsResponder(ByteView sessionSecret, ByteView ownPrivate);

  // Takes nothing; asks for sparse headers from the next sending chain on; throws the platform's
  // error when a new exchange cannot be made (then nothing changes).
  void requestSparseKEM();
  // Takes an exchange made ahead with SparseKEM::create, or none; asks as above, and when a new
  // exchange is needed starts the one made ahead (leaving `madeAhead` empty) instead of making
  // one now. Throws as above only when none was made ahead.
  void requestSparseKEM(std::optional<SparseKEM>& madeAhead);
  // Takes nothing; makes the key objects of its own secrets that the next send uses (the ratchet
  // key, and the KEM key its headers carry) now instead of at that send, in this value and every
  // copy made from it afterwards; the state itself is unchanged. Throws the platform's error.
  void makeKeyObjects() const;
  // Takes a padded plaintext, the associated data and whether the header may announce the next
  // keys; returns the sealed message; throws CryptoError(invalidKey) without a sending chain (or
  // without the sparse state a sparse chain needs), or the platform's error. On a throw the state
  // is unchanged.
  Encrypted encrypt(ByteView plaintext, ByteView associatedData, bool nextKeysAllowed);
  // Takes a sealed header, the body (for a sparse header the sealed body followed by the envelope
  // filler) and the associated data; returns the plaintext and message key; throws CryptoError
  // (decryptionFailed, malformed, tooManySkippedMessages) or the platform's error. On a throw the
  // state is unchanged.
  Decrypted decrypt(ByteView sealedHeader, ByteView body, ByteView associatedData);

  // Takes a ratchet public key and a message number; returns the key id "<64 hex>:<n>".
  static std::string skippedKeyID(ByteView ratchetPublic, std::uint32_t messageNumber);

  // Takes nothing; returns the stored JSON form.
  nlohmann::json toJson() const;
  // Takes the stored JSON form; returns the state (formatVersion always 1); throws DecodingError.
  static DoubleRatchet fromJson(const nlohmann::json& object);
  // Takes nothing; returns the stored form as compact JSON text, byte for byte toJson().dump(),
  // written directly (the messaging core codes the state around every message).
  std::string encode() const;
  // Takes stored JSON text; returns the state; throws DecodingError for text that is not JSON or
  // not the stored form.
  static DoubleRatchet decode(std::string_view text);

  bool operator==(const DoubleRatchet&) const = default;

  DoubleRatchet() = default;
  DoubleRatchet(const DoubleRatchet&) = default;
  DoubleRatchet& operator=(const DoubleRatchet&) = default;
  DoubleRatchet(DoubleRatchet&&) noexcept = default;
  DoubleRatchet& operator=(DoubleRatchet&&) noexcept = default;
  // Wipes the key material it holds.
  ~DoubleRatchet();

 private:
  // The steps below work in place and may leave the value half changed when they throw; the two
  // public operations run them on a copy and keep the copy only on success.
  enum class HeaderKey { current, next, previous };
  struct OpenedHeader {
    Bytes header;
    HeaderKey which;
    std::string previousChainID;
  };
  struct PostQuantumInput {
    bool sparseForm = false;
    Bytes kemPublic;                  // full form
    std::optional<Bytes> ciphertext;  // full form
    std::uint32_t chainEpoch = 0;     // sparse form
  };

  Encrypted encryptInPlace(ByteView plaintext, ByteView associatedData, bool nextKeysAllowed);
  Decrypted decryptInPlace(ByteView sealedHeader, ByteView body, ByteView associatedData);
  Encrypted seal(Bytes header, ByteView plaintext, ByteView associatedData, Bytes messageKey,
                 bool sparseForm) const;
  std::uint8_t nextKeysFlag(bool nextKeysAllowed) const;
  OpenedHeader openHeader(ByteView sealedHeader, ByteView associatedData) const;
  void skipMessageKeys(std::uint32_t until);
  void prunePreviousHeaderKeys();
  void ratchetStep(ByteView theirPublic, const PostQuantumInput& input, bool holdsNextKeys,
                   bool rotate);
  static Bytes openBody(ByteView sealedBody, ByteView messageKey, ByteView associatedData);

  // The key objects of sendingKey and kemSeed, made once per secret.
  DerivedX25519Key ownRatchetKey_;
  DerivedMLKEMKey ownKEMKey_;
};

}  // namespace ruvo
