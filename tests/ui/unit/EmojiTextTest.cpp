#include <gtest/gtest.h>

#include <QString>

#include "ui/common/EmojiText.hpp"

namespace ruvo::test {
namespace {

TEST(EmojiText, TellsTextsOfEmojiAloneByTheirUnicodeProperties) {
  struct Case {
    const char* text;
    bool emojiOnly;
  };
  const Case cases[] = {
      // Emoji alone, as they arrive from keyboards and pickers.
      {"😀", true},
      {"👍👍", true},
      {"🎉🙂", true},
      {"👍🏽", true},                    // skin tone
      {"\U0001F469\u200D\U0001F4BB", true},  // ZWJ sequence
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", true},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", true},  // ZWJ with presentation selector
      {"\U0001F3F3\u200D\U0001F308", true},        // ... and without it
      {"🇩🇪🇫🇷", true},                              // flags
      {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", true},  // tags
      {"1\uFE0F\u20E3", true},                                                           // keycaps
      {"#\u20E3", true},
      {"\u2764\uFE0F", true},  // text by default, asked to be emoji
      {"\u00A9\uFE0F", true},
      {" 😀 \n 👍\t", true},  // white space around and between
      // Text, or characters drawn as text.
      {"", false},
      {" \n\t", false},
      {"a", false},
      {"hi 😀", false},
      {"😀!", false},
      {"1", false},  // digits and symbols that are emoji only on request
      {"123", false},
      {"#", false},
      {"©", false},
      {"™", false},
      {"❤", false},
      {"\U0001F600\uFE0E", false},  // asked to be text
      {"\u2764\uFE0E", false},
      {"😀\u200B", false},  // invisible but not white space
      {"👍\u200D", false},  // a joiner with nothing to join
      {"\u0301", false},   // a lone combining mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isEmojiOnly(QString::fromUtf8(c.text)), c.emojiOnly);
  }
}

}  // namespace
}  // namespace ruvo::test
