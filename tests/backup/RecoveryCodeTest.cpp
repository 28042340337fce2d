#include <gtest/gtest.h>

#include <QString>
#include <algorithm>

#include "backup/RecoveryCode.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

RecoveryCode codeOf(std::uint8_t fill) { return RecoveryCode(Bytes(16, fill)); }

QString typed(const std::string& text) { return QString::fromStdString(text); }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(RecoveryCode, TextIsSevenDashedGroupsOfFourThatReadBack) {
  for (int round = 0; round < 50; ++round) {
    const RecoveryCode code = RecoveryCode::make();
    const std::string text = code.text();
    ASSERT_EQ(text.size(), 34u) << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i % 5 == 4) {
        EXPECT_EQ(text[i], '-') << text;
      } else {
        EXPECT_NE(RecoveryCode::alphabet.find(text[i]), std::string_view::npos) << text;
      }
    }
    const auto back = RecoveryCode::fromText(typed(text));
    ASSERT_TRUE(back) << text;
    EXPECT_TRUE(*back == code);
  }
}

TEST(RecoveryCode, KnownBytesGiveKnownCharacters) {
  // All-zero bytes: 26 zeros; all-one bytes: 25 "Z" (31) and then 0b11100 (28, "W") with the two
  // padding bits clear. The check characters come from SHA-256's first 10 bits.
  const std::string zero = codeOf(0x00).text();
  const std::string one = codeOf(0xFF).text();
  EXPECT_EQ(zero.substr(0, 32), "0000-0000-0000-0000-0000-0000-00");
  EXPECT_EQ(one.substr(0, 32), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZW");
  for (const std::uint8_t fill : {0x00, 0xFF}) {
    const Bytes digest = platform::SHA256::hash(Bytes(16, fill));
    const std::string check{RecoveryCode::alphabet[digest[0] >> 3],
                            RecoveryCode::alphabet[(digest[0] & 7) << 2 | digest[1] >> 6]};
    EXPECT_EQ(codeOf(fill).text().substr(32), check);
    EXPECT_TRUE(RecoveryCode::fromText(typed(codeOf(fill).text())) == codeOf(fill));
  }
}

TEST(RecoveryCode, TypedFormsTheUserMayUseAreAccepted) {
  const RecoveryCode code = codeOf(0x01);  // its text holds 0s and 1s to write as O, I, L
  const std::string text = code.text();
  std::string plain;
  for (const char c : text) {
    if (c != '-') plain.push_back(c);
  }
  auto replaced = [&](char from, char to) {
    std::string out = text;
    std::replace(out.begin(), out.end(), from, to);
    return out;
  };
  ASSERT_NE(text.find('0'), std::string::npos);
  ASSERT_NE(text.find('1'), std::string::npos);
  const std::string forms[] = {
      QString::fromStdString(text).toLower().toStdString(),
      plain,
      replaced('-', ' '),
      replaced('-', '\n'),
      replaced('-', '\t'),
      "  " + replaced('-', ' ') + " \n",
      replaced('0', 'O'),
      replaced('0', 'o'),
      replaced('1', 'I'),
      replaced('1', 'l'),
  };
  for (const std::string& form : forms) {
    const auto parsed = RecoveryCode::fromText(typed(form));
    EXPECT_TRUE(parsed && *parsed == code) << form;
  }
}

TEST(RecoveryCode, MalformedTextsGiveNoCode) {
  const std::string text = codeOf(0x42).text();
  std::string plain;
  for (const char c : text) {
    if (c != '-') plain.push_back(c);
  }
  const std::string cases[] = {
      "",
      plain.substr(0, 27),                              // 27 characters
      plain + "0",                                      // 29 characters
      "U" + plain.substr(1),                            // a letter outside the alphabet
      "_" + plain.substr(1),                            // punctuation
      replaceAll(text, "-", "\r\n"),                    // a carriage return stays and fails
      replaceAll(text, "-", "\u00A0"),                  // a no-break space is not dropped
      plain.substr(0, 5) + "\u0301" + plain.substr(5),  // a letter with a combining mark
  };
  for (const std::string& bad : cases) {
    EXPECT_FALSE(RecoveryCode::fromText(typed(bad))) << bad;
  }
}

TEST(RecoveryCode, ChangedCharactersAreMostlyRefusedAndPaddingBitsAlways) {
  const std::string text = codeOf(0x37).text();
  std::size_t accepted = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    for (const char other : RecoveryCode::alphabet) {
      if (other == text[i]) continue;
      std::string edited = text;
      edited[i] = other;
      ++changed;
      if (RecoveryCode::fromText(typed(edited))) ++accepted;
    }
  }
  // Ten check bits let about one change in a thousand through.
  EXPECT_LT(accepted, changed / 200) << accepted << " of " << changed;

  // The 26th character (second of the last group) carries the bytes' last 3 bits and the 2
  // padding bits.
  const std::size_t last = 31;
  ASSERT_EQ(text[last - 2], '-');
  const auto value = RecoveryCode::alphabet.find(text[last]);
  for (std::size_t padding = 1; padding < 4; ++padding) {
    std::string edited = text;
    edited[last] = RecoveryCode::alphabet[(value & ~std::size_t{3}) | padding];
    EXPECT_FALSE(RecoveryCode::fromText(typed(edited))) << edited;
    EXPECT_FALSE(RecoveryCode::decodeCharacters(RecoveryCode::characters(Bytes(16, 0x37), 25) +
                                                edited[last]));
  }
}

}  // namespace
}  // namespace ruvo
