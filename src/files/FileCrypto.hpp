#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/FilePart.hpp"

namespace ruvo {

// The sealed file format: the padded file cut into 64 KiB chunks, each sealed with
// ChaCha20-Poly1305 under a nonce derived from its index and additional data that marks the last
// chunk, so that reordered, dropped, appended or truncated chunks all fail to open. A key seals
// exactly one file: nonces repeat for a second file under the same key.
namespace FileCrypto {

inline constexpr std::size_t chunkSize = 65'536;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t sealedChunkSize = chunkSize + tagSize;

struct Sealed {
  Bytes bytes;
  std::string name;  // lowercase hex SHA-256 of bytes
  // The bytes cut as FilePart::parts cuts them, each hashed while its chunks were at hand.
  std::vector<FilePart> parts;
};

// Takes a file's bytes (empty allowed) and its fresh 256-bit key; returns the sealed bytes, their
// name and their parts. Throws platform::PlatformCryptoError only for an unusable key.
Sealed seal(ByteView data, const platform::SymmetricKey& key);

// As seal, taking the plain bytes over: each chunk is wiped as soon as it is sealed and the whole
// pages of memory behind the wiped bytes are handed back to the system on the way, so that a
// large file is not held twice, plain and sealed, while it is sealed. Leaves `data` empty, also
// when it throws (then wiped, not sealed).
Sealed sealConsuming(Bytes&& data, const platform::SymmetricKey& key);

// Told on the sealing thread of each part of the sealed file as soon as all its bytes are sealed,
// in order: its index, its hash and size, and its bytes. What it throws ends the sealing.
using PartSealed = std::function<void(std::size_t index, const FilePart& part, ByteView bytes)>;

// As sealConsuming, into `out` instead of a buffer of its own, telling each part as soon as it is
// sealed, so that a part can go on its way while the next ones are sealed. `out` must be exactly
// sealedLength(data.size()) bytes long. Returns the name and the parts (`bytes` stays empty).
// Throws std::invalid_argument for another length (before anything is sealed), what `sealedPart`
// throws, and as seal; leaves `data` empty either way.
Sealed sealConsumingInto(Bytes&& data, const platform::SymmetricKey& key,
                         std::span<std::uint8_t> out, const PartSealed& sealedPart);

// Takes a plain length; returns the length of the file sealed from it: the padded length plus one
// tag per chunk. Never throws.
std::uint64_t sealedLength(std::uint64_t length) noexcept;

// Takes a whole sealed file, its key and the plaintext length from the file's message; returns
// exactly that many bytes. Throws CryptoError(malformed) for empty input, a negative size, a last
// chunk of 16 bytes or fewer, or too few authentic bytes; CryptoError(decryptionFailed) for a
// wrong key or any change, reordering, loss or addition of chunks. Never returns partial bytes.
Bytes open(ByteView sealed, const platform::SymmetricKey& key, std::int64_t size);

// Checks a sealed file that fills its buffer from the front, as its parts arrive, without keeping
// its plaintext: each chunk is opened as soon as it is complete and the whole is hashed on the
// way, so the check of the file ends soon after its last byte instead of starting then.
class ArrivingCheck {
 public:
  // Takes the buffer the file arrives in (it must outlive the check), its key and the plaintext
  // length from the file's message. Never throws beyond allocation and the hash's start.
  ArrivingCheck(ByteView sealed, const platform::SymmetricKey& key, std::int64_t size);
  ~ArrivingCheck();
  ArrivingCheck(const ArrivingCheck&) = delete;
  ArrivingCheck& operator=(const ArrivingCheck&) = delete;

  // Takes how many bytes from the buffer's front have arrived (never fewer than before); opens
  // and hashes the chunks they complete. A chunk that does not open fails the check. Never
  // throws.
  void advance(std::size_t arrived) noexcept;
  // Takes nothing; returns the lowercase hex SHA-256 of the file when all of it arrived and it
  // opens as `open` would, else nothing. Never throws beyond allocation.
  std::optional<std::string> finish();

 private:
  ByteView sealed_;
  platform::SymmetricKey key_;
  std::int64_t size_;
  std::size_t checked_ = 0;   // bytes of whole chunks opened and hashed
  std::size_t opened_ = 0;    // plaintext bytes they opened to
  std::size_t chunkIndex_ = 0;
  bool failed_ = false;
  platform::SHA256::Hasher hash_;
  Bytes scratch_;  // one chunk's plaintext, wiped after each
};

// Takes a length; returns its Padmé padded length with a floor of 256 bytes. Never throws.
std::uint64_t padme(std::uint64_t length) noexcept;

// Takes a chunk index; returns its nonce: four zero bytes, then the index big-endian.
std::array<std::uint8_t, 12> chunkNonce(std::uint64_t index) noexcept;

// Takes whether the chunk is the last; returns "Tavelo file v1" and the flag byte 0x01 or 0x00.
std::array<std::uint8_t, 15> chunkAAD(bool isLast) noexcept;

}  // namespace FileCrypto

}  // namespace ruvo
