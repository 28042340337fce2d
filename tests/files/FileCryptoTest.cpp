#include "files/FileCrypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/CryptoError.hpp"
#include "crypto/Hex.hpp"

namespace ruvo {
namespace {

using platform::SymmetricKey;

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return out;
}

const SymmetricKey& fixedKey() {
  static const SymmetricKey key(Bytes(32, 0x42));
  return key;
}

CryptoError::Case openError(ByteView sealed, const SymmetricKey& key, std::int64_t size) {
  try {
    (void)FileCrypto::open(sealed, key, size);
  } catch (const CryptoError& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "open succeeded";
  return CryptoError::Case::invalidKey;
}

TEST(FileCrypto, PadmeFollowsTheTable) {
  const std::pair<std::uint64_t, std::uint64_t> table[] = {
      {0, 256},          {256, 256},         {257, 272},           {300, 304},
      {1'000, 1'024},    {4'096, 4'096},     {40'000, 40'960},     {65'537, 67'584},
      {1'000'000, 1'015'808}, {26'214'400, 26'214'400}};
  for (const auto& [length, padded] : table) {
    EXPECT_EQ(FileCrypto::padme(length), padded) << length;
  }
  EXPECT_EQ(std::max<std::uint64_t>(4'096, FileCrypto::padme(5'000)), 5'120u);
}

// Every size is checked against the format itself: each chunk is opened on its own with the
// platform AEAD, its nonce and its last-chunk flag.
TEST(FileCrypto, SealedSizesAndChunkLayoutFollowTheTable) {
  struct Case {
    std::size_t length;
    std::size_t sealedLength;
    std::size_t chunks;
  };
  const Case table[] = {{0, 272, 1},          {1, 272, 1},          {256, 272, 1},
                        {257, 288, 1},        {65'535, 65'552, 1},  {65'536, 65'552, 1},
                        {65'537, 67'616, 2},  {1'000'000, 1'016'064, 16}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.length);
    const Bytes data = pattern(c.length);
    const auto sealed = FileCrypto::seal(data, fixedKey());
    ASSERT_EQ(sealed.bytes.size(), c.sealedLength);
    EXPECT_EQ(sealed.name, hexString(platform::SHA256::hash(sealed.bytes)));

    Bytes joined;
    for (std::size_t i = 0; i < c.chunks; ++i) {
      const std::size_t begin = i * FileCrypto::sealedChunkSize;
      const std::size_t end = std::min(begin + FileCrypto::sealedChunkSize, sealed.bytes.size());
      const auto nonce = FileCrypto::chunkNonce(i);
      Bytes box(nonce.begin(), nonce.end());
      box.insert(box.end(), sealed.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                 sealed.bytes.begin() + static_cast<std::ptrdiff_t>(end));
      const Bytes plain = platform::ChaChaPoly::open(box, fixedKey().bytes(),
                                                     FileCrypto::chunkAAD(i + 1 == c.chunks));
      joined.insert(joined.end(), plain.begin(), plain.end());
    }
    ASSERT_EQ(joined.size(), FileCrypto::padme(c.length));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin()));
    EXPECT_TRUE(std::all_of(joined.begin() + static_cast<std::ptrdiff_t>(c.length), joined.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(FileCrypto::open(sealed.bytes, fixedKey(), static_cast<std::int64_t>(c.length)),
              data);
  }
}

TEST(FileCrypto, NoncesAndAdditionalDataAreDerivedFromTheIndex) {
  EXPECT_EQ(hexString(FileCrypto::chunkNonce(0)), "000000000000000000000000");
  EXPECT_EQ(hexString(FileCrypto::chunkNonce(1)), "000000000000000000000001");
  EXPECT_EQ(hexString(FileCrypto::chunkNonce(256)), "000000000000000000000100");
  EXPECT_EQ(hexString(FileCrypto::chunkNonce(0x0102030405060708)), "000000000102030405060708");
  const std::string label = "Tavelo file v1";
  const auto middle = FileCrypto::chunkAAD(false);
  const auto last = FileCrypto::chunkAAD(true);
  EXPECT_TRUE(std::equal(label.begin(), label.end(), middle.begin()));
  EXPECT_TRUE(std::equal(label.begin(), label.end(), last.begin()));
  EXPECT_EQ(middle.back(), 0x00);
  EXPECT_EQ(last.back(), 0x01);
}

TEST(FileCrypto, SealingIsDeterministicPerKeyAndDiffersAcrossKeys) {
  const Bytes data = pattern(70'000);
  const auto first = FileCrypto::seal(data, fixedKey());
  const auto again = FileCrypto::seal(data, fixedKey());
  const auto other = FileCrypto::seal(data, SymmetricKey(Bytes(32, 0x43)));
  EXPECT_EQ(first.bytes, again.bytes);
  EXPECT_EQ(first.name, again.name);
  EXPECT_NE(first.bytes, other.bytes);
  EXPECT_NE(first.name, other.name);
}

TEST(FileCrypto, SealingThatTakesThePlainBytesOverGivesTheSameFileAndLeavesThemEmpty) {
  // Empty, within a page, a chunk, and past a run of released pages with a padded tail.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{3'145'733}}) {
    SCOPED_TRACE(size);
    const Bytes data = pattern(size);
    const auto expected = FileCrypto::seal(data, fixedKey());
    Bytes given = data;
    const auto sealed = FileCrypto::sealConsuming(std::move(given), fixedKey());
    EXPECT_TRUE(given.empty());
    EXPECT_EQ(sealed.bytes, expected.bytes);
    EXPECT_EQ(sealed.name, expected.name);
    EXPECT_EQ(sealed.parts, expected.parts);
    EXPECT_EQ(FileCrypto::open(sealed.bytes, fixedKey(), static_cast<std::int64_t>(size)), data);

    // Into a buffer from outside: the same file, each part told in order as the very bytes it
    // is cut from, so that it can go out before the next is sealed.
    Bytes out(static_cast<std::size_t>(FileCrypto::sealedLength(size)));
    std::vector<FilePart> told;
    given = data;
    const auto into = FileCrypto::sealConsumingInto(
        std::move(given), fixedKey(), out,
        [&](std::size_t index, const FilePart& part, ByteView bytes) {
          ASSERT_EQ(index, told.size());
          const auto at = index * static_cast<std::size_t>(FilePart::maximumSize);
          EXPECT_EQ(bytes.data(), out.data() + at);
          EXPECT_EQ(bytes.size(), static_cast<std::size_t>(part.size));
          told.push_back(part);
        });
    EXPECT_TRUE(given.empty());
    EXPECT_EQ(out, expected.bytes);
    EXPECT_TRUE(into.bytes.empty());
    EXPECT_EQ(into.name, expected.name);
    EXPECT_EQ(into.parts, expected.parts);
    EXPECT_EQ(told, expected.parts);
  }

  // A buffer of another length is refused before anything is sealed or told.
  Bytes given = pattern(1'000);
  Bytes shorter(static_cast<std::size_t>(FileCrypto::sealedLength(1'000)) - 1);
  bool told = false;
  EXPECT_THROW(FileCrypto::sealConsumingInto(std::move(given), fixedKey(), shorter,
                                             [&](std::size_t, const FilePart&, ByteView) {
                                               told = true;
                                             }),
               std::invalid_argument);
  EXPECT_TRUE(given.empty());
  EXPECT_FALSE(told);
}

TEST(FileCrypto, OpenReturnsExactlyTheAskedPrefix) {
  const Bytes data = pattern(1'000);
  const auto sealed = FileCrypto::seal(data, fixedKey());
  EXPECT_EQ(FileCrypto::open(sealed.bytes, fixedKey(), 10),
            Bytes(data.begin(), data.begin() + 10));
  EXPECT_TRUE(FileCrypto::open(FileCrypto::seal({}, fixedKey()).bytes, fixedKey(), 0).empty());
  // The padded length (1,024) is the most a file of this seal can hold.
  EXPECT_EQ(FileCrypto::open(sealed.bytes, fixedKey(), 1'024).size(), 1'024u);
  EXPECT_EQ(openError(sealed.bytes, fixedKey(), 1'025), CryptoError::Case::malformed);
}

TEST(FileCrypto, TamperingTruncationReorderingAndWrongKeysAreRefused) {
  const std::size_t length = 2 * FileCrypto::chunkSize + 10'000;  // three chunks
  const Bytes data = pattern(length);
  const Bytes sealed = FileCrypto::seal(data, fixedKey()).bytes;
  const auto size = static_cast<std::int64_t>(length);
  const auto chunk = static_cast<std::ptrdiff_t>(FileCrypto::sealedChunkSize);
  const auto cut = [&](std::size_t keep) {
    return Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(keep));
  };
  const auto swapped = [&] {
    Bytes out = sealed;
    std::swap_ranges(out.begin(), out.begin() + chunk, out.begin() + chunk);
    return out;
  };
  const auto flipped = [&](std::size_t at) {
    Bytes out = sealed;
    out[at] ^= 0x01;
    return out;
  };
  const auto appended = [&] {
    Bytes out = sealed;
    out.insert(out.end(), sealed.begin(), sealed.begin() + chunk);
    return out;
  };

  const SymmetricKey wrongKey(Bytes(32, 0x41));
  const SymmetricKey shortKey(Bytes(16, 0x42));
  using C = CryptoError::Case;
  const struct {
    const char* what;
    Bytes sealed;
    const SymmetricKey* key;
    std::int64_t size;
    C expected;
  } table[] = {
      {"a flipped byte in the first chunk", flipped(5), &fixedKey(), size, C::decryptionFailed},
      {"a flipped tag byte of the last chunk", flipped(sealed.size() - 1), &fixedKey(), size,
       C::decryptionFailed},
      {"two chunks swapped", swapped(), &fixedKey(), size, C::decryptionFailed},
      {"cut at a chunk boundary", cut(2 * FileCrypto::sealedChunkSize), &fixedKey(),
       static_cast<std::int64_t>(2 * FileCrypto::chunkSize), C::decryptionFailed},
      {"the first chunk alone", cut(FileCrypto::sealedChunkSize), &fixedKey(), 1,
       C::decryptionFailed},
      {"a chunk appended", appended(), &fixedKey(), size, C::decryptionFailed},
      {"cut inside the last chunk", cut(sealed.size() - 100), &fixedKey(), 1,
       C::decryptionFailed},
      {"a last chunk of 16 bytes", cut(2 * FileCrypto::sealedChunkSize + 16), &fixedKey(), 1,
       C::malformed},
      {"a wrong key", sealed, &wrongKey, size, C::decryptionFailed},
      {"a key of the wrong length", sealed, &shortKey, size, C::decryptionFailed},
      {"nothing at all", {}, &fixedKey(), 0, C::malformed},
      {"a negative size", sealed, &fixedKey(), -1, C::malformed},
  };
  for (const auto& row : table) {
    EXPECT_EQ(openError(row.sealed, *row.key, row.size), row.expected) << row.what;
    // The check of an arriving file refuses the same files, whatever pieces they arrive in.
    FileCrypto::ArrivingCheck check(row.sealed, *row.key, row.size);
    for (std::size_t at = 0; at < row.sealed.size(); at += 50'000) check.advance(at);
    check.advance(row.sealed.size());
    EXPECT_FALSE(check.finish()) << row.what;
  }
}

TEST(FileCrypto, AnArrivingFileIsCheckedAsItsPiecesComeWhateverTheirSizes) {
  const Bytes data = pattern(5 * FileCrypto::chunkSize + 123);
  const auto sealed = FileCrypto::seal(data, fixedKey());
  const auto size = static_cast<std::int64_t>(data.size());
  const std::size_t steps[] = {1, FileCrypto::sealedChunkSize - 1, FileCrypto::sealedChunkSize,
                               100'000, sealed.bytes.size()};
  for (const std::size_t step : steps) {
    SCOPED_TRACE(step);
    FileCrypto::ArrivingCheck check(sealed.bytes, fixedKey(), size);
    for (std::size_t at = step; at < sealed.bytes.size(); at += step) check.advance(at);
    check.advance(sealed.bytes.size());
    EXPECT_EQ(check.finish(), sealed.name);
  }
  // A file that has not all arrived is no file yet.
  FileCrypto::ArrivingCheck partial(sealed.bytes, fixedKey(), size);
  partial.advance(sealed.bytes.size() - 1);
  EXPECT_FALSE(partial.finish());
  // Nor is one that opens to fewer bytes than its message says.
  FileCrypto::ArrivingCheck shorter(sealed.bytes, fixedKey(),
                                    static_cast<std::int64_t>(FileCrypto::padme(data.size())) + 1);
  shorter.advance(sealed.bytes.size());
  EXPECT_FALSE(shorter.finish());
}

// The parts come out of the sealing pass itself; they must be exactly the parts of the bytes.
TEST(FileCrypto, SealingCutsItsBytesIntoHashedParts) {
  const auto partSize = static_cast<std::size_t>(FilePart::maximumSize);
  // Sealed lengths just under, at and over one part, and over several.
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1'000}, std::size_t{4'128'768}, std::size_t{4'128'769},
        partSize, 3 * partSize + 77}) {
    SCOPED_TRACE(length);
    const auto sealed = FileCrypto::seal(pattern(length), fixedKey());
    EXPECT_EQ(sealed.parts, FilePart::parts(sealed.bytes));
  }
}

}  // namespace
}  // namespace ruvo
