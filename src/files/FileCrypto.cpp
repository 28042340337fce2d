#include "files/FileCrypto.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"
#include "store/Padme.hpp"

namespace ruvo::FileCrypto {

std::uint64_t padme(std::uint64_t length) noexcept { return ruvo::padme(length); }

std::array<std::uint8_t, 12> chunkNonce(std::uint64_t index) noexcept {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) {
    nonce[11 - i] = static_cast<std::uint8_t>(index >> (8 * i));
  }
  return nonce;
}

std::array<std::uint8_t, 15> chunkAAD(bool isLast) noexcept {
  return {'T', 'a', 'v', 'e', 'l', 'o', ' ', 'f', 'i', 'l', 'e', ' ', 'v', '1',
          static_cast<std::uint8_t>(isLast ? 0x01 : 0x00)};
}

namespace {

// Plain bytes given up as they are sealed: wiped chunk by chunk, their whole pages handed back to
// the system a run at a time (a call per chunk would cost more than the sealing saves).
class ConsumedPlain {
 public:
  explicit ConsumedPlain(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  // Takes the end of the bytes sealed so far; wipes them and releases the pages they fill.
  void sealedThrough(std::size_t end, bool last) noexcept {
    if (bytes_.empty()) return;
    end = std::min(end, bytes_.size());
    if (end > wiped_) platform::secureWipe(bytes_.data() + wiped_, end - wiped_);
    wiped_ = std::max(wiped_, end);
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
    const std::uintptr_t from = (base + released_ + page - 1) / page * page;
    const std::uintptr_t to = (base + wiped_) / page * page;
    if (to <= from || (!last && to - from < releaseRun)) return;
    // Wiped already: dropping the pages loses nothing, and the buffer reads as zeros after it.
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released_ = to - base;
  }

 private:
  static constexpr std::uintptr_t releaseRun = 1'048'576;
  std::span<std::uint8_t> bytes_;
  std::size_t wiped_ = 0;
  std::size_t released_ = 0;
};

// Where sealChunks puts the sealed file: a buffer of its own that grows by one chunk at a time
// (growing it zeroes only that chunk, while it is in the cache), or a buffer of the whole length
// given from outside, which is never resized while others read the parts sealed into it.
class GrowingOutput {
 public:
  explicit GrowingOutput(Bytes& bytes) : bytes_(bytes) {}
  void reserve(std::size_t length) { bytes_.reserve(length); }
  std::span<std::uint8_t> next(std::size_t length) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + length);
    return std::span<std::uint8_t>(bytes_).subspan(at);
  }
  ByteView sealed() const noexcept { return bytes_; }

 private:
  Bytes& bytes_;
};

class FixedOutput {
 public:
  explicit FixedOutput(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  void reserve(std::size_t) noexcept {}
  std::span<std::uint8_t> next(std::size_t length) {
    const auto chunk = bytes_.subspan(filled_, length);
    filled_ += length;
    return chunk;
  }
  ByteView sealed() const noexcept { return bytes_.first(filled_); }

 private:
  std::span<std::uint8_t> bytes_;
  std::size_t filled_ = 0;
};

template <typename Output>
Sealed sealChunks(ByteView data, const platform::SymmetricKey& key, ConsumedPlain consumed,
                  Output output, const PartSealed* sealedPart) {
  const std::size_t length = data.size();
  const auto padded = static_cast<std::size_t>(padme(length));
  const std::size_t chunks = std::max<std::size_t>(1, (padded + chunkSize - 1) / chunkSize);
  const auto partSize = static_cast<std::size_t>(FilePart::maximumSize);

  Sealed result;
  output.reserve(padded + tagSize * chunks);
  // Chunks that reach past the data are assembled here with their zero padding, so the padded
  // file is never copied as a whole.
  Bytes tail;
  platform::SHA256::Hasher name;
  std::optional<platform::SHA256::Hasher> part;
  std::size_t partFilled = 0;
  std::size_t partBegin = 0;
  const auto closePart = [&] {
    result.parts.push_back(
        FilePart{hexString(part->finish()), static_cast<std::int64_t>(partFilled)});
    part.reset();
    if (sealedPart) {
      (*sealedPart)(result.parts.size() - 1, result.parts.back(),
                    output.sealed().subspan(partBegin, partFilled));
    }
    partBegin += partFilled;
    partFilled = 0;
  };
  // Hashes sealed bytes into the parts they fall in, closing each part when it is full.
  const auto hashParts = [&](ByteView bytes) {
    while (!bytes.empty()) {
      if (!part) part.emplace();
      const std::size_t take = std::min(bytes.size(), partSize - partFilled);
      part->update(bytes.first(take));
      partFilled += take;
      bytes = bytes.subspan(take);
      if (partFilled == partSize) closePart();
    }
  };
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t begin = i * chunkSize;
    const std::size_t end = std::min(begin + chunkSize, padded);
    ByteView plain;
    if (end <= length) {
      plain = data.subspan(begin, end - begin);
    } else {
      tail.assign(end - begin, 0);
      if (begin < length) std::copy(data.begin() + begin, data.end(), tail.begin());
      plain = tail;
    }
    const auto nonce = chunkNonce(i);
    const auto aad = chunkAAD(i + 1 == chunks);
    // Sealed straight into the file's buffer, which holds the whole file from the start: the
    // chunk is written once and never copied again.
    const std::span<std::uint8_t> sealedChunk = output.next(plain.size() + tagSize);
    platform::ChaChaPoly::sealInto(plain, key.bytes(), nonce, aad, sealedChunk);
    // Hashed while the chunk is still in the cache, instead of reading the whole file again.
    name.update(sealedChunk);
    hashParts(sealedChunk);
    consumed.sealedThrough(end, i + 1 == chunks);
  }
  if (part) closePart();
  result.name = hexString(name.finish());
  return result;
}

}  // namespace

std::uint64_t sealedLength(std::uint64_t length) noexcept {
  const std::uint64_t padded = padme(length);
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (padded + chunkSize - 1) / chunkSize);
  return padded + chunks * tagSize;
}

Sealed seal(ByteView data, const platform::SymmetricKey& key) {
  Bytes bytes;
  Sealed sealed = sealChunks(data, key, ConsumedPlain({}), GrowingOutput(bytes), nullptr);
  sealed.bytes = std::move(bytes);
  return sealed;
}

Sealed sealConsuming(Bytes&& data, const platform::SymmetricKey& key) {
  Bytes plain = std::move(data);
  try {
    Bytes bytes;
    Sealed sealed = sealChunks(plain, key, ConsumedPlain(plain), GrowingOutput(bytes), nullptr);
    sealed.bytes = std::move(bytes);
    Bytes().swap(plain);
    return sealed;
  } catch (...) {
    platform::secureWipe(plain.data(), plain.size());
    throw;
  }
}

Sealed sealConsumingInto(Bytes&& data, const platform::SymmetricKey& key,
                         std::span<std::uint8_t> out, const PartSealed& sealedPart) {
  Bytes plain = std::move(data);
  try {
    if (out.size() != sealedLength(plain.size())) {
      throw std::invalid_argument("the sealed file's buffer has another length");
    }
    Sealed sealed =
        sealChunks(plain, key, ConsumedPlain(plain), FixedOutput(out), &sealedPart);
    Bytes().swap(plain);
    return sealed;
  } catch (...) {
    platform::secureWipe(plain.data(), plain.size());
    throw;
  }
}

Bytes open(ByteView sealed, const platform::SymmetricKey& key, std::int64_t size) {
  if (size < 0 || sealed.empty()) throw CryptoError(CryptoError::Case::malformed);
  const std::size_t chunks = (sealed.size() + sealedChunkSize - 1) / sealedChunkSize;

  // Every chunk, the last one included, must hold more than its tag.
  if (sealed.size() - (chunks - 1) * sealedChunkSize <= tagSize) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  Bytes plaintext(sealed.size() - chunks * tagSize);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t begin = i * sealedChunkSize;
    const ByteView chunk =
        sealed.subspan(begin, std::min(sealedChunkSize, sealed.size() - begin));
    const auto nonce = chunkNonce(i);
    const auto aad = chunkAAD(i + 1 == chunks);
    try {
      platform::ChaChaPoly::openInto(
          chunk, key.bytes(), nonce, aad,
          std::span<std::uint8_t>(plaintext).subspan(i * chunkSize, chunk.size() - tagSize));
    } catch (const std::exception&) {
      // Which check failed is nobody's business: a wrong key and a changed byte look the same.
      // Chunks opened before this one leave nothing behind.
      platform::secureWipe(plaintext.data(), plaintext.size());
      throw CryptoError(CryptoError::Case::decryptionFailed);
    }
  }
  if (plaintext.size() < static_cast<std::uint64_t>(size)) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  plaintext.resize(static_cast<std::size_t>(size));
  return plaintext;
}

ArrivingCheck::ArrivingCheck(ByteView sealed, const platform::SymmetricKey& key, std::int64_t size)
    : sealed_(sealed), key_(key), size_(size), scratch_(chunkSize) {
  // As open: nothing to open, or a size no file has, fails at once.
  failed_ = size < 0 || sealed.empty();
}

ArrivingCheck::~ArrivingCheck() { platform::secureWipe(scratch_.data(), scratch_.size()); }

void ArrivingCheck::advance(std::size_t arrived) noexcept {
  arrived = std::min(arrived, sealed_.size());
  while (!failed_ && checked_ < arrived) {
    const std::size_t length = std::min(sealedChunkSize, sealed_.size() - checked_);
    // The last chunk is known by where the file ends, so it is opened as the last one.
    if (checked_ + length > arrived) return;
    const bool isLast = checked_ + length == sealed_.size();
    const ByteView chunk = sealed_.subspan(checked_, length);
    try {
      if (length <= tagSize) throw CryptoError(CryptoError::Case::malformed);
      platform::ChaChaPoly::openInto(chunk, key_.bytes(), chunkNonce(chunkIndex_),
                                     chunkAAD(isLast),
                                     std::span<std::uint8_t>(scratch_).first(length - tagSize));
      platform::secureWipe(scratch_.data(), length - tagSize);
      hash_.update(chunk);
    } catch (const std::exception&) {
      failed_ = true;
      return;
    }
    checked_ += length;
    opened_ += length - tagSize;
    ++chunkIndex_;
  }
}

std::optional<std::string> ArrivingCheck::finish() {
  if (failed_ || checked_ != sealed_.size() || opened_ < static_cast<std::uint64_t>(size_)) {
    return std::nullopt;
  }
  return hexString(hash_.finish());
}

}  // namespace ruvo::FileCrypto
