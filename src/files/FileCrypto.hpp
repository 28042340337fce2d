#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// The sealed file format: the padded file cut into 64 KiB chunks, each sealed with
// ChaCha20-Poly1305 under a nonce derived from its index and additional data that marks the last
// chunk, so that reordered, dropped, appended or truncated chunks all fail to open. A key seals
// exactly one file: nonces repeat for a second file under the same key.
namespace FileCrypto {

inline constexpr std::size_t chunkSize = 65'536;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t sealedChunkSize = chunkSize + tagSize;

// An allocator that leaves new bytes as they are instead of zeroing them.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
};

// The bytes of a sealed file. The buffer grows without being zero-filled first, since sealing
// writes every byte of it; it converts to Bytes (a copy) where one is needed.
class SealedBytes : public std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> {
 public:
  using vector::vector;
  operator Bytes() const { return Bytes(begin(), end()); }
};

struct Sealed {
  SealedBytes bytes;
  std::string name;  // lowercase hex SHA-256 of bytes
};

// Takes a file's bytes (empty allowed) and its fresh 256-bit key; returns the sealed bytes and
// their name. Throws platform::PlatformCryptoError only for an unusable key.
Sealed seal(ByteView data, const platform::SymmetricKey& key);

// Takes a whole sealed file, its key and the plaintext length from the file's message; returns
// exactly that many bytes. Throws CryptoError(malformed) for empty input, a negative size, a last
// chunk of 16 bytes or fewer, or too few authentic bytes; CryptoError(decryptionFailed) for a
// wrong key or any change, reordering, loss or addition of chunks. Never returns partial bytes.
Bytes open(ByteView sealed, const platform::SymmetricKey& key, std::int64_t size);

// Takes a length; returns its Padmé padded length with a floor of 256 bytes. Never throws.
std::uint64_t padme(std::uint64_t length) noexcept;

// Takes a chunk index; returns its nonce: four zero bytes, then the index big-endian.
std::array<std::uint8_t, 12> chunkNonce(std::uint64_t index) noexcept;

// Takes whether the chunk is the last; returns "Tavelo file v1" and the flag byte 0x01 or 0x00.
std::array<std::uint8_t, 15> chunkAAD(bool isLast) noexcept;

}  // namespace FileCrypto

}  // namespace ruvo
