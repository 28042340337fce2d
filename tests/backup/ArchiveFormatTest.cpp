/*
 * Pins down the fixed parts of the backup format without writing an archive file: byte layouts,
 * key derivation, allowed names, failure texts and the manifest's JSON. Expected layouts are
 * spelled out as hex, and the key is derived a second time by a direct HKDF call, so a change that
 * writer and reader shared would still fail here. The tests keep no common state, and the longer
 * ones walk a table of inputs with their expected results.
 */
#include <gtest/gtest.h>

#include "ArchiveTestSupport.hpp"
#include "backup/Manifest.hpp"
#include "crypto/Hex.hpp"
#include "crypto/TextHelpers.hpp"

namespace ruvo {
namespace {

using Backup::Failure;

TEST(BackupFormat, HeaderNonceAndEntryHeadAreLaidOutByteForByte) {
  const Bytes salt(16, 0xAB);
  // The parts are 12 magic bytes, 1 format byte, 16 salt bytes and the chunk size in 4 big-endian
  // bytes, 33 in all; 00010000 is 65536.
  EXPECT_EQ(hexString(Backup::header(salt)),
            "546176656c6f4261636b7570"
            "01"
            "abababababababababababababababab"
            "00010000");
  EXPECT_EQ(Backup::header(salt).size(), 33u);

  // A nonce is four zero bytes and then the chunk number in eight big-endian bytes: 256 sets the
  // last byte but one to 01, and even the largest number leaves the first four bytes zero.
  EXPECT_EQ(hexString(Backup::chunkNonce(0)), "000000000000000000000000");
  EXPECT_EQ(hexString(Backup::chunkNonce(1)), "000000000000000000000001");
  EXPECT_EQ(hexString(Backup::chunkNonce(256)), "000000000000000000000100");
  EXPECT_EQ(hexString(Backup::chunkNonce(UINT64_MAX)), "00000000ffffffffffffffff");

  const Bytes head = test::entryBytes("vault-key", Bytes(32, 0x07));
  // The head is the type 01, the name's length in two bytes (0009), the nine name bytes and the
  // content's length in eight (0x20 is 32): 1 + 2 + 9 + 8 = 20 bytes. The content follows and is
  // not compared.
  EXPECT_EQ(hexString(ByteView(head).first(20)),
            "010009"
            "7661756c742d6b6579"
            "0000000000000020");
}

TEST(BackupFormat, ArchiveKeyIsPlainHkdfOfCodeAndSalt) {
  const Bytes salt(16, 0x01);
  const Bytes code(16, 0x02);
  const Bytes info = test::bytesOf("Tavelo backup v1");
  // The two functions take code and salt in opposite order. Both are 16 bytes long, so a mix-up
  // would compile; their different fill bytes make it change the key.
  EXPECT_EQ(hexString(Backup::deriveKey(salt, code).bytes()),
            hexString(platform::HKDFSHA256::deriveKey(code, salt, info, 32)));
  EXPECT_NE(hexString(Backup::deriveKey(Bytes(16, 0x03), code).bytes()),
            hexString(Backup::deriveKey(salt, code).bytes()));
}

// After any leading dots, a name must be a hyphenated UUID in upper or lower case, then ".blob" or
// ".part" with a number. The number is plain decimal without sign, space or leading zero, from 0
// up to 9223372036854775807, which is 2^63 - 1.
TEST(BackupFormat, AllowedFileNames) {
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {uuid + ".blob", true},
      {uuid + ".part0", true},
      {uuid + ".part12", true},
      {lower + ".blob", true},
      {"." + uuid + ".blob", true},  // leading dots are passed over
      {".." + uuid + ".part3", true},
      {uuid + ".part9223372036854775807", true},
      {uuid + ".part9223372036854775808", false},  // beyond a signed 64-bit number
      {uuid + ".part", false},
      {uuid + ".part012", false},
      {uuid + ".part+1", false},
      {uuid + ".part-1", false},
      {uuid + ".part 1", false},
      {uuid + ".blob.tmp", false},
      {uuid + ".BLOB", false},
      {uuid + "..blob", false},  // the second part then begins with a point
      {uuid + ".", false},
      {uuid, false},
      {"not-a-uuid.blob", false},
      {"0F8FAD5BD9CB469FA16570867728950E.blob", false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950G.blob", false},
      {"{" + uuid + "}.blob", false},
      {"", false},
      {"...", false},
      {".DS_Store", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Backup::isAllowedFileName(c.name), c.allowed) << c.name;
  }
}

// The refused surrogate would decode to U+D800, the first of its range, and the sequence beyond
// the limit to U+110000, the first value past U+10FFFF, so both bounds are tested at their edge.
TEST(BackupFormat, EntryNamesMustBeStrictUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"Files/plain", true},
      {"\xC3\xA9t\xC3\xA9", true},  // é
      {"\xF0\x9F\x94\x91", true},   // a four-byte character
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/" in three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    // Printed as hex, because the refused inputs are not readable text.
    EXPECT_EQ(isWellFormedUTF8(c.bytes), c.valid) << hexString(test::bytesOf(c.bytes));
  }
}

TEST(BackupFormat, FailuresCarryTheirTextsAndCompareByCaseAndName) {
  EXPECT_STREQ(Failure::unexpectedEntry("Store/x").what(),
               "The backup contains something Ruvo doesn't expect (Store/x).");
  EXPECT_STREQ(Failure::notABackup().what(), "That file isn't a Ruvo backup.");
  EXPECT_STREQ(Failure::newerFormat().what(),
               "This backup was made by a newer version of Ruvo. Update Ruvo, then try again.");
  EXPECT_STREQ(Failure::wrongCodeOrDamaged().what(),
               "The recovery code doesn't match this backup, or the file is damaged.");
  EXPECT_STREQ(Failure::verificationFailed().what(),
               "The backup couldn't be read back correctly, so nothing was erased.");
  EXPECT_STREQ(Failure::cannotWriteThere().what(),
               "That place can't be written as a file. Choose a file name in a folder.");
  EXPECT_STREQ(Failure::erasedFolder().what(),
               "That folder is erased along with Ruvo's data. Choose another place, like an "
               "external drive.");
  // The entry's name counts in the comparison, so a test that expects a failure about one entry
  // cannot pass on a failure about another.
  EXPECT_TRUE(Failure::unexpectedEntry("a") == Failure::unexpectedEntry("a"));
  EXPECT_FALSE(Failure::unexpectedEntry("a") == Failure::unexpectedEntry("b"));
  EXPECT_FALSE(Failure::notABackup() == Failure::newerFormat());
}

TEST(BackupFormat, ManifestDecodesByNameAndRefusesOtherTypes) {
  // The fraction .25 is exact in binary, so the round trip can be compared for equality without a
  // tolerance.
  const Backup::Manifest written{1, "1.4 (77)", 787'000'000.25};
  EXPECT_EQ(Backup::Manifest::decode(test::bytesOf(written.encode())), written);

  const struct {
    std::string json;
    std::int64_t format;  // 0: refused
  } cases[] = {
      {R"({"createdAt":1,"appVersion":"1","format":1,"extra":[1]})", 1},
      {R"({"format":2,"appVersion":"1","createdAt":-5.5})", 2},
      {R"({"format":18446744073709551615,"appVersion":"1","createdAt":0})", INT64_MAX},
      {R"({"format":1.0,"appVersion":"1","createdAt":0})", 0},
      {R"({"format":"1","appVersion":"1","createdAt":0})", 0},
      {R"({"format":1,"appVersion":1,"createdAt":0})", 0},
      {R"({"format":1,"appVersion":"1","createdAt":"today"})", 0},
      {R"({"format":1,"appVersion":"1"})", 0},
      {R"([1])", 0},
      {R"({"format":1,)", 0},
  };
  // Key order and unknown keys do not matter, but types do: 1.0 is refused although it equals 1. A
  // format of 2^64 - 1 is capped at INT64_MAX instead of refused, and format 2 decodes normally,
  // so judging the version is not left to decode().
  for (const auto& c : cases) {
    if (c.format == 0) {
      EXPECT_BACKUP_FAILURE(Backup::Manifest::decode(test::bytesOf(c.json)), Failure::notABackup());
    } else {
      EXPECT_EQ(Backup::Manifest::decode(test::bytesOf(c.json)).format, c.format) << c.json;
    }
  }
}

}  // namespace
}  // namespace ruvo
