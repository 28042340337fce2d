#include "crypto/SparseKEM.hpp"

#include <limits>

#include "crypto/Base64.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/JsonCoding.hpp"
#include "crypto/SecretBytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

namespace {

using platform::MLKEM768PrivateKey;

constexpr std::size_t publicKeyByteCount = MLKEM768PrivateKey::publicKeyByteCount;
constexpr std::size_t ciphertextByteCount = MLKEM768PrivateKey::ciphertextByteCount;

// Piece i of `whole`: bytes 128·i up to 128·i + 127, the last piece filled up with zeros.
Bytes cut(ByteView whole, std::size_t index) {
  Bytes piece(SparseKEM::pieceByteCount, 0);
  std::size_t start = index * SparseKEM::pieceByteCount;
  if (start < whole.size()) {
    std::size_t length = std::min(SparseKEM::pieceByteCount, whole.size() - start);
    std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(start), length, piece.begin());
  }
  return piece;
}

// The pieces in ascending index order, joined and cut to `length` bytes.
Bytes join(const std::map<std::uint8_t, Bytes>& pieces, std::size_t length) {
  Bytes whole;
  whole.reserve(pieces.size() * SparseKEM::pieceByteCount);
  for (const auto& [index, bytes] : pieces) whole.insert(whole.end(), bytes.begin(), bytes.end());
  whole.resize(length);
  return whole;
}

template <typename Key>
nlohmann::json mapToJson(const std::map<Key, Bytes>& map) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [key, value] : map) {
    array.push_back(key);
    array.push_back(coding::fromBytes(value));
  }
  return array;
}

template <typename Key>
std::map<Key, Bytes> mapFromJson(const nlohmann::json& array) {
  if (!array.is_array() || array.size() % 2 != 0) {
    throw DecodingError("expected an array of keys and values");
  }
  std::map<Key, Bytes> map;
  for (std::size_t i = 0; i < array.size(); i += 2) {
    std::uint32_t key = coding::toUInt32(array[i]);
    if constexpr (sizeof(Key) < sizeof(std::uint32_t)) {
      if (key > std::numeric_limits<Key>::max()) throw DecodingError("map key out of range");
    }
    map[static_cast<Key>(key)] = coding::toBytes(array[i + 1]);
  }
  return map;
}

template <typename Key>
std::string mapText(const std::map<Key, Bytes>& map) {
  std::string out = "[";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(key);
    out += ",\"";
    out += base64Encode(value);
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

void wipeMap(std::map<std::uint32_t, Bytes>& map) {
  for (auto& [key, value] : map) wipe(value);
}

}  // namespace

SparseKEM::~SparseKEM() {
  wipe(ownSeed);
  if (ownSecret) wipe(*ownSecret);
  wipeMap(peerSecrets);
}

SparseKEM SparseKEM::create() {
  SparseKEM kem;
  kem.ownSeed = secretOf(kem.ownKey_.fresh());
  return kem;
}

void SparseKEM::makeOwnKey() const {
  if (!ownSeed.empty()) ownKey_.of(ownSeed);
}

SparseKEM::Piece SparseKEM::nextPiece() {
  const std::size_t n = ciphertextPieces.size();
  const std::uint32_t s = sent;
  ++sent;  // counts every call, also the empty piece and a failed rebuild

  enum class Choice { empty, own, answer };
  Choice choice;
  std::uint32_t index = 0;
  if (!answerEpoch) {
    choice = n > 0 ? Choice::empty : Choice::own;
    index = s % publicKeyPieceCount;
  } else if (n > 0) {
    choice = peerChainEpoch < *answerEpoch ? Choice::answer : Choice::empty;
    index = s % ciphertextPieceCount;
  } else if (peerChainEpoch >= *answerEpoch) {
    choice = Choice::own;
    index = s % publicKeyPieceCount;
  } else if (s % 2 == 1) {
    choice = Choice::answer;
    index = (s / 2) % ciphertextPieceCount;
  } else {
    choice = Choice::own;
    index = (s / 2) % publicKeyPieceCount;
  }
  if (choice == Choice::answer && !answerCiphertext) choice = Choice::empty;

  Piece piece;
  if (choice == Choice::own) {
    const MLKEM768PrivateKey& key = ownKey_.of(ownSeed);
    piece.kind = Piece::publicKey;
    piece.epoch = ownEpoch;
    piece.index = static_cast<std::uint8_t>(index);
    piece.bytes = cut(key.publicKey(), index);
  } else if (choice == Choice::answer) {
    piece.kind = Piece::ciphertext;
    piece.epoch = *answerEpoch;
    piece.index = static_cast<std::uint8_t>(index);
    piece.bytes = cut(*answerCiphertext, index);
  }
  return piece;
}

Bytes SparseKEM::pieceBytes(const Piece& piece) {
  Bytes out;
  out.reserve(pieceWireByteCount);
  out.push_back(piece.kind);
  appendBigEndianUInt32(out, piece.epoch);
  out.push_back(piece.index);
  out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
  out.resize(pieceWireByteCount, 0);
  return out;
}

SparseKEM::Piece SparseKEM::readPiece(ByteReader& reader) {
  // Check the whole length first so that a refused piece leaves the reader where it was.
  if (reader.remaining() < pieceWireByteCount) throw CryptoError(CryptoError::Case::malformed);
  if (reader.data()[static_cast<std::size_t>(reader.offset())] > Piece::ciphertext) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  Piece piece;
  piece.kind = reader.readByte();
  piece.epoch = reader.readUInt32();
  piece.index = reader.readByte();
  piece.bytes = reader.read(pieceByteCount);
  return piece;
}

void SparseKEM::receive(const Piece& piece, std::uint32_t chainEpoch) {
  if (piece.kind > Piece::ciphertext || piece.bytes.size() != pieceByteCount) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  if (chainEpoch > peerChainEpoch) {
    peerChainEpoch = chainEpoch;
    for (auto it = peerSecrets.begin(); it != peerSecrets.end();) {
      if (it->first < chainEpoch) {
        wipe(it->second);
        it = peerSecrets.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (answerEpoch && peerChainEpoch >= *answerEpoch) {
    answerEpoch.reset();
    answerCiphertext.reset();
  }

  const std::uint32_t e = piece.epoch;
  if (piece.kind == Piece::publicKey) {
    if (piece.index >= publicKeyPieceCount) throw CryptoError(CryptoError::Case::malformed);
    if (e <= peerChainEpoch || peerSecrets.contains(e) || e < peerKeyEpoch) return;
    if (e > peerKeyEpoch) {
      peerKeyEpoch = e;
      peerKeyPieces.clear();
    }
    peerKeyPieces[piece.index] = piece.bytes;
    if (peerKeyPieces.size() == publicKeyPieceCount) {
      Bytes publicKey = join(peerKeyPieces, publicKeyByteCount);
      peerKeyPieces.clear();
      platform::KEMResult result = MLKEM768PrivateKey::encapsulate(publicKey);
      peerSecrets[e] = std::move(result.sharedSecret);
      while (peerSecrets.size() > maxPeerSecrets) {
        wipe(peerSecrets.begin()->second);
        peerSecrets.erase(peerSecrets.begin());
      }
      answerEpoch = e;
      answerCiphertext = std::move(result.encapsulated);
    }
  } else if (piece.kind == Piece::ciphertext) {
    if (piece.index >= ciphertextPieceCount) throw CryptoError(CryptoError::Case::malformed);
    if (e != ownEpoch) return;
    ciphertextPieces[piece.index] = piece.bytes;
    if (ciphertextPieces.size() == ciphertextPieceCount) {
      // The epoch counter must not wrap; four billion exchanges are out of reach of any session.
      if (ownEpoch == std::numeric_limits<std::uint32_t>::max()) {
        throw CryptoError(CryptoError::Case::invalidKey);
      }
      Bytes ciphertext = join(ciphertextPieces, ciphertextByteCount);
      Bytes secret = ownKey_.of(ownSeed).decapsulate(ciphertext);
      Bytes nextSeed = secretOf(ownKey_.fresh());
      if (ownSecret) wipe(*ownSecret);
      ownSecret = std::move(secret);
      ownCompleted = e;
      ownEpoch = e + 1;
      wipe(ownSeed);
      ownSeed = std::move(nextSeed);
      ciphertextPieces.clear();
    }
  }
}

Bytes SparseKEM::peerSecret(std::uint32_t epoch) const {
  if (epoch < peerChainEpoch) throw CryptoError(CryptoError::Case::decryptionFailed);
  if (epoch == 0) return {};
  auto it = peerSecrets.find(epoch);
  if (it == peerSecrets.end()) throw CryptoError(CryptoError::Case::decryptionFailed);
  return it->second;
}

nlohmann::json SparseKEM::toJson() const {
  nlohmann::json o = nlohmann::json::object();
  o["ownEpoch"] = ownEpoch;
  o["ownSeed"] = coding::fromBytes(ownSeed);
  o["ciphertextPieces"] = mapToJson(ciphertextPieces);
  o["ownCompleted"] = ownCompleted;
  if (ownSecret) o["ownSecret"] = coding::fromBytes(*ownSecret);
  o["peerKeyEpoch"] = peerKeyEpoch;
  o["peerKeyPieces"] = mapToJson(peerKeyPieces);
  if (answerEpoch) o["answerEpoch"] = *answerEpoch;
  if (answerCiphertext) o["answerCiphertext"] = coding::fromBytes(*answerCiphertext);
  o["peerSecrets"] = mapToJson(peerSecrets);
  o["peerChainEpoch"] = peerChainEpoch;
  o["sent"] = sent;
  return o;
}

std::string SparseKEM::encode() const {
  coding::ObjectText o;
  o.number("ownEpoch", ownEpoch);
  o.bytes("ownSeed", ownSeed);
  o.json("ciphertextPieces", mapText(ciphertextPieces));
  o.number("ownCompleted", ownCompleted);
  if (ownSecret) o.bytes("ownSecret", *ownSecret);
  o.number("peerKeyEpoch", peerKeyEpoch);
  o.json("peerKeyPieces", mapText(peerKeyPieces));
  if (answerEpoch) o.number("answerEpoch", *answerEpoch);
  if (answerCiphertext) o.bytes("answerCiphertext", *answerCiphertext);
  o.json("peerSecrets", mapText(peerSecrets));
  o.number("peerChainEpoch", peerChainEpoch);
  o.number("sent", sent);
  return o.finish();
}

SparseKEM SparseKEM::fromJson(const nlohmann::json& o) {
  SparseKEM kem;
  kem.ownEpoch = coding::requireUInt32(o, "ownEpoch");
  kem.ownSeed = coding::requireBytes(o, "ownSeed");
  kem.ciphertextPieces = mapFromJson<std::uint8_t>(coding::require(o, "ciphertextPieces"));
  kem.ownCompleted = coding::requireUInt32(o, "ownCompleted");
  kem.ownSecret = coding::optionalBytes(o, "ownSecret");
  kem.peerKeyEpoch = coding::requireUInt32(o, "peerKeyEpoch");
  kem.peerKeyPieces = mapFromJson<std::uint8_t>(coding::require(o, "peerKeyPieces"));
  if (const nlohmann::json* answer = coding::optional(o, "answerEpoch")) {
    kem.answerEpoch = coding::toUInt32(*answer);
  }
  kem.answerCiphertext = coding::optionalBytes(o, "answerCiphertext");
  kem.peerSecrets = mapFromJson<std::uint32_t>(coding::require(o, "peerSecrets"));
  kem.peerChainEpoch = coding::requireUInt32(o, "peerChainEpoch");
  kem.sent = coding::requireUInt32(o, "sent");
  return kem;
}

}  // namespace ruvo
