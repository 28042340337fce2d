#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/Base64.hpp"
#include "crypto/ByteReader.hpp"
#include "crypto/CryptoTestSupport.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "crypto/TextHelpers.hpp"

namespace ruvo {
namespace {

using testing::errorOf;

TEST(ByteReaderTest, FailedReadLeavesTheReaderWhereItWas) {
  Bytes three{1, 2, 3};
  ByteReader reader(three);
  EXPECT_EQ(errorOf([&] { reader.readUInt32(); }), CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([&] { reader.read(4); }), CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([&] { reader.read(-1); }), CryptoError::Case::malformed);
  EXPECT_EQ(reader.offset(), 0);
  EXPECT_EQ(reader.read(3), three);
  EXPECT_EQ(reader.read(0), Bytes{});
  EXPECT_EQ(errorOf([&] { reader.readByte(); }), CryptoError::Case::malformed);
  EXPECT_EQ(reader.offset(), 3);
}

TEST(ByteReaderTest, ReadsBigEndianNumbersAndBytesInOrder) {
  ByteReader reader(Bytes{0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x7A});
  EXPECT_EQ(reader.readUInt32(), 258u);
  EXPECT_EQ(reader.readUInt32(), 4294967295u);
  EXPECT_EQ(reader.readByte(), 0x7A);
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(bigEndianUInt32(1, Bytes{9, 0x01, 0x02, 0x03, 0x04}), 0x01020304u);
  EXPECT_THROW(bigEndianUInt32(2, Bytes{1, 2, 3, 4, 5}), CryptoError);
}

TEST(HexTest, ReadsEitherCaseAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},         {"0aFF", Bytes{0x0A, 0xFF}}, {"00abff", Bytes{0x00, 0xAB, 0xFF}},
      {"abc", std::nullopt}, {"zz", std::nullopt},        {"0x0a", std::nullopt},
      {" 0a", std::nullopt}, {"+1", std::nullopt},        {"\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesFromHex(c.text), c.bytes) << c.text;
}

TEST(HexTest, WritesOneLowercasePairPerByte) {
  Bytes bytes{0x00, 0xAB, 0xFF};
  EXPECT_EQ(hexByteStrings(bytes), (std::vector<std::string>{"00", "ab", "ff"}));
  EXPECT_EQ(hexString(bytes), "00abff");
  EXPECT_TRUE(hexByteStrings(Bytes{}).empty());
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(bytesFromHex(hexString(all)), all);
}

TEST(RandomTest, GivesFreshBytesOfTheAskedCount) {
  EXPECT_TRUE(randomBytes(0).empty());
  Bytes a = randomBytes(32);
  Bytes b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(Base64Test, MatchesTheStandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, text] : vectors) {
    Bytes bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
}

TEST(Base64Test, RefusesTextThatIsNotPaddedBase64) {
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm=v", "-_8=", "Zg==Zg=="}) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  }
}

// Long inputs go through the whole-group loop: every length's remainder, every byte value, and
// a group's text never depending on where in the input it lies.
TEST(Base64Test, LongInputsEncodeGroupByGroupAndComeBackWhole) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (std::size_t length = 0; length <= all.size(); ++length) {
    const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text = base64Encode(bytes);
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    std::string joined;
    for (std::size_t at = 0; at < length; at += 3) {
      joined += base64Encode(ByteView(bytes).subspan(at, std::min<std::size_t>(3, length - at)));
    }
    EXPECT_EQ(text, joined) << length;
    EXPECT_EQ(base64Decode(text), bytes) << length;
  }
}

TEST(Base64Test, RefusesAForeignCharacterAtAnyPlace) {
  const std::string text = base64Encode(randomBytes(40));  // 56 characters, one "=" at the end
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    for (const char foreign : {'!', '=', '\x80'}) {
      if (foreign == '=' && at + 2 == text.size()) continue;  // "==" is the shorter last group
      std::string damaged = text;
      damaged[at] = foreign;
      EXPECT_EQ(base64Decode(damaged), std::nullopt) << at << " " << foreign;
    }
  }
}

TEST(TextHelpersTest, StripsFormatScalarsButKeepsTheJoiner) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\u200Bb\u200Ec\u202Ed\uFEFF", "abcd"},
      {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},  // family emoji keeps ZWJ
      {"tab\tline\nend", "tab\tline\nend"},
      {"\u00ADsoft\u2060", "soft"},
      {"caf\u00E9 \u65E5\u672C", "caf\u00E9 \u65E5\u672C"},
      {"bad\xFF\xC3", "bad\xFF\xC3"},  // bytes that are not UTF-8 pass through
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stripUnwantedScalars(in), out);
}

}  // namespace
}  // namespace ruvo
