// Texts written for another desktop system, said as this one says them.
#include <gtest/gtest.h>

#include "ui/common/DesktopTexts.hpp"

namespace ruvo::test {
namespace {

TEST(DesktopTexts, SubstitutesWholeWordsAndDropsFingerprintSentences) {
  struct Case {
    QString text;
    QString adapted;
  };
  const Case cases[] = {
      {"Your Mac is locked. Ruvo will continue once you unlock it.",
       "Your computer is locked. Ruvo will continue once you unlock it."},
      {"If macOS asked whether Ruvo may use it", "If your desktop asked whether Ruvo may use it"},
      {"Ruvo's storage key is missing from your Keychain.",
       "Ruvo's storage key is missing from your keyring."},
      {"Open it in Safari on this Mac's screen.",
       "Open it in your browser on this computer's screen."},
      {"iMac and Macintosh stay.", "iMac and Macintosh stay."},
      {"Keys only on your Macs.", "Keys only on your computers."},
      {"Unlock with your passphrase. Touch ID is off now. Then try again.",
       "Unlock with your passphrase. Then try again."},
      {"Use Touch ID", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopTexts::adapt(c.text), c.adapted) << c.text.toStdString();
  }
  // Every word of the table, alone, becomes its replacement.
  for (const auto& substitution : DesktopTexts::substitutions) {
    EXPECT_EQ(DesktopTexts::adapt(QString::fromLatin1(substitution.from)),
              QString::fromLatin1(substitution.to));
  }
}

}  // namespace
}  // namespace ruvo::test
