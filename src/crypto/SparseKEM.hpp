#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/ByteReader.hpp"
#include "crypto/DerivedKey.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// A continuing ML-KEM-768 exchange carried one 134-byte piece per sparse ratchet header: each side
// offers its public key in 10 pieces, the other answers with the ciphertext in 9 pieces, and the
// shared secrets key later sparse sending chains. A plain value inside the ratchet state.
struct SparseKEM {
  static constexpr std::size_t pieceByteCount = 128;
  static constexpr std::size_t pieceWireByteCount = 134;
  static constexpr std::uint8_t publicKeyPieceCount = 10;
  static constexpr std::uint8_t ciphertextPieceCount = 9;
  static constexpr std::size_t maxPeerSecrets = 3;

  struct Piece {
    enum Kind : std::uint8_t { empty = 0, publicKey = 1, ciphertext = 2 };
    std::uint8_t kind = empty;
    std::uint32_t epoch = 0;
    std::uint8_t index = 0;
    Bytes bytes = Bytes(pieceByteCount, 0);
    bool operator==(const Piece&) const = default;
  };

  std::uint32_t ownEpoch = 1;
  Bytes ownSeed;
  std::map<std::uint8_t, Bytes> ciphertextPieces;
  std::uint32_t ownCompleted = 0;
  std::optional<Bytes> ownSecret;
  std::uint32_t peerKeyEpoch = 0;
  std::map<std::uint8_t, Bytes> peerKeyPieces;
  std::optional<std::uint32_t> answerEpoch;
  std::optional<Bytes> answerCiphertext;
  std::map<std::uint32_t, Bytes> peerSecrets;
  std::uint32_t peerChainEpoch = 0;
  std::uint32_t sent = 0;

  // Takes nothing; returns a fresh exchange at epoch 1 with a new key; throws the platform's error.
  static SparseKEM create();

  // Takes nothing; returns the piece for the next outgoing sparse header and counts it in `sent`
  // (also when it throws); throws the platform's error when the own key cannot be rebuilt.
  Piece nextPiece();
  // Takes nothing; makes the key object of the own seed that pieces of the own key come from, in
  // this value and copies made from it afterwards. Throws the platform's error.
  void makeOwnKey() const;
  // Takes a piece; returns its 134-byte wire form.
  static Bytes pieceBytes(const Piece& piece);
  // Takes a reader; returns the piece read from it; throws CryptoError(malformed) for a kind above
  // 2 or fewer than 134 bytes left (the index is not checked here).
  static Piece readPiece(ByteReader& reader);
  // Takes a received piece and the chain epoch of its header; updates the exchange; throws
  // CryptoError(malformed) for a bad kind, length or index, or the platform's error when the
  // gathered key or ciphertext is unusable.
  void receive(const Piece& piece, std::uint32_t chainEpoch);
  // Takes an epoch; returns the secret that keyed the other side's chain of that epoch (empty for
  // epoch 0); throws CryptoError(decryptionFailed) for an epoch gone or never completed.
  Bytes peerSecret(std::uint32_t epoch) const;

  // Takes nothing; returns the stored JSON form.
  nlohmann::json toJson() const;
  // Takes nothing; returns the stored form as compact JSON text, byte for byte toJson().dump().
  std::string encode() const;
  // Takes the stored JSON form; returns the exchange; throws DecodingError.
  static SparseKEM fromJson(const nlohmann::json& object);

  bool operator==(const SparseKEM&) const = default;

  SparseKEM() = default;
  SparseKEM(const SparseKEM&) = default;
  SparseKEM& operator=(const SparseKEM&) = default;
  SparseKEM(SparseKEM&&) noexcept = default;
  SparseKEM& operator=(SparseKEM&&) noexcept = default;
  // Wipes the seed and the secrets.
  ~SparseKEM();

private:
  // The key object of ownSeed, made once per seed.
  DerivedMLKEMKey ownKey_;
};

}  // namespace ruvo
