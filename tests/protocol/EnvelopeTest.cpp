#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "crypto/CryptoError.hpp"
#include "crypto/KeyDerivation.hpp"
#include "protocol/Envelope.hpp"

namespace ruvo {
namespace {

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

Envelope makeEnvelope(Envelope::Kind kind, std::size_t headerSize, std::size_t bodySize) {
  Envelope envelope;
  envelope.kind = kind;
  if (kind == Envelope::Kind::first) envelope.kemCiphertext = filled(1120, 0xC1);
  envelope.header = filled(headerSize, 0x4E);
  envelope.body = filled(bodySize, 0xB0);
  return envelope;
}

void expectMalformed(const std::function<void()>& parse, const char* what) {
  try {
    parse();
    ADD_FAILURE() << what << ": parsed";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::malformed) << what;
  }
}

TEST(Envelope, PaddedSizeBuckets) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {-5, 99},   {0, 99},    {1, 99},      {67, 99},       {99, 99},       {100, 131},
      {131, 131}, {132, 163}, {323, 323},   {324, 387},     {580, 707},     {752, 835},
      {835, 835}, {836, 963}, {1872, 2115}, {16000, 16451}, {16451, 16451}, {16452, 20547}};
  for (const auto& [length, bucket] : cases) {
    EXPECT_EQ(Envelope::paddedSize(length), bucket) << length;
  }
  // The listed start of the bucket sequence, and each bucket maps to itself.
  const std::vector<std::int64_t> buckets = {
      99,   131,  163,  195,  227,  259,  291,   323,   387,   451,   515,
      579,  707,  835,  963,  1091, 1347, 1603,  1859,  2115,  2627,  3139,
      3651, 4163, 5187, 6211, 7235, 8259, 10307, 12355, 14403, 16451, 20547};
  std::int64_t previous = 0;
  for (std::int64_t bucket : buckets) {
    EXPECT_EQ(Envelope::paddedSize(bucket), bucket);
    EXPECT_EQ(Envelope::paddedSize(previous + 1), bucket) << previous + 1;
    previous = bucket;
  }
  EXPECT_GE(Envelope::paddedSize(std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max() - 1);
}

TEST(Envelope, PaddedFormReachesTheBucketWithKeyedFiller) {
  struct Case {
    Envelope::Kind kind;
    std::size_t body;
    std::size_t total;
  };
  const Bytes key = filled(32, 7);
  for (const Case& c :
       {Case{Envelope::Kind::regular, 540, 835}, Case{Envelope::Kind::first, 540, 2115},
        Case{Envelope::Kind::regular, 835 - 212, 835}}) {
    const Envelope envelope = makeEnvelope(c.kind, 211, c.body);
    const Bytes padded = envelope.paddedBytes(key);
    ASSERT_EQ(padded.size(), c.total);
    EXPECT_EQ(padded[0], 0x02);
    const std::size_t unpadded = 1 + (c.kind == Envelope::Kind::first ? 1120 : 0) + 211 + c.body;
    const Bytes filler(padded.begin() + static_cast<std::ptrdiff_t>(unpadded), padded.end());
    if (!filler.empty()) {
      EXPECT_EQ(filler, hkdf(key, {}, "envelope/filler", filler.size()));
    }

    const Envelope read = Envelope::fromPadded(padded, c.kind == Envelope::Kind::first);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.kemCiphertext, envelope.kemCiphertext);
    EXPECT_EQ(read.header, envelope.header);
    ASSERT_EQ(read.body.size(), c.body + filler.size());
    EXPECT_TRUE(std::equal(envelope.body.begin(), envelope.body.end(), read.body.begin()));
  }
  // The filler depends on the key.
  const Envelope envelope = makeEnvelope(Envelope::Kind::regular, 211, 540);
  EXPECT_NE(envelope.paddedBytes(key), envelope.paddedBytes(filled(32, 8)));
}

TEST(Envelope, PlainFormRoundTrips) {
  for (Envelope::Kind kind : {Envelope::Kind::first, Envelope::Kind::regular}) {
    const Envelope envelope = makeEnvelope(kind, 2341, 1);
    const Bytes bytes = envelope.bytes();
    EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(kind));
    EXPECT_EQ(bytes.size(), kind == Envelope::Kind::first ? 3463u : 2343u);
    EXPECT_EQ(Envelope::fromBytes(bytes), envelope);
  }
}

TEST(Envelope, ParsersRefuseShortOrForeignInput) {
  auto plain = [](Bytes bytes) { return [bytes] { Envelope::fromBytes(bytes); }; };
  Bytes regularNoBody{0x22};
  regularNoBody.resize(1 + 2341);
  Bytes firstShort{0x21};
  firstShort.resize(1 + 1119);
  Bytes firstNoHeader{0x21};
  firstNoHeader.resize(1 + 1120 + 2340);
  Bytes padByte{0x02};
  padByte.resize(3000);
  expectMalformed(plain({}), "empty");
  expectMalformed(plain(padByte), "padded form byte");
  expectMalformed(plain(Bytes(3000, 0x23)), "unknown kind");
  expectMalformed(plain(firstShort), "short KEM ciphertext");
  expectMalformed(plain(firstNoHeader), "short header");
  expectMalformed(plain(regularNoBody), "empty body");
  regularNoBody.push_back(0);
  EXPECT_EQ(Envelope::fromBytes(regularNoBody).body.size(), 1u);

  auto padded = [](std::size_t size, bool first, std::uint8_t lead = 0x02) {
    Bytes bytes(size, 0);
    if (size > 0) bytes[0] = lead;
    return [bytes, first] { Envelope::fromPadded(bytes, first); };
  };
  expectMalformed(padded(0, false), "empty");
  expectMalformed(padded(836, false), "not a bucket");
  expectMalformed(padded(835, false, 0x22), "plain form byte");
  expectMalformed(padded(227, false), "body of 15 bytes");
  EXPECT_EQ(Envelope::fromPadded(Bytes(259, 0x02), false).body.size(), 47u);
  // With first, a bucket below 1 + 1120 + 211 + 28 bytes is refused; the next bucket is read.
  expectMalformed(padded(1347, true), "first without room for the body");
  EXPECT_EQ(Envelope::fromPadded(Bytes(1603, 0x02), true).body.size(), 1603u - 1332u);
}

TEST(Envelope, AssociatedDataBindsFormKindMailboxAndCiphertext) {
  const std::string mailbox(64, 'a');
  const Bytes kem = filled(1120, 3);
  const Bytes plain =
      Envelope::associatedData(Envelope::Kind::regular, mailbox, std::nullopt, false);
  ASSERT_EQ(plain.size(), 42u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 9), "Tavelo/v2");
  EXPECT_EQ(plain[9], 0x22);
  EXPECT_EQ(plain[10], 0xAA);
  const Bytes sparseFirst = Envelope::associatedData(Envelope::Kind::first, mailbox, kem, true);
  ASSERT_EQ(sparseFirst.size(), 1162u);
  EXPECT_EQ(std::string(sparseFirst.begin(), sparseFirst.begin() + 9), "Tavelo/v4");
  EXPECT_EQ(sparseFirst[9], 0x21);
  EXPECT_EQ(Envelope::associatedData(Envelope::Kind::first, "xyz", kem, false).size(), 1130u);
}

}  // namespace
}  // namespace ruvo
