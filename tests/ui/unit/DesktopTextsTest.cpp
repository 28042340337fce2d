// Texts written for another desktop system, said as this one says them.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <vector>

#include "backup/ui/BackupErrorText.hpp"
#include "crypto/VaultError.hpp"
#include "platform/keyring/Keyring.hpp"
#include "store/StoreFileError.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/conversation/ErrorText.hpp"
#include "ui/conversation/MainWindowModel.hpp"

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
      // A word that begins a sentence keeps its capital.
      {"Keychain error -25291: No keychain is available.",
       "Keyring error -25291: No keyring is available."},
      {"It moved. Mac and Safari stay. macOS too.",
       "It moved. Computer and your browser stay. Your desktop too."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopTexts::adapt(c.text), c.adapted) << c.text.toStdString();
  }
  // Every word of the table, inside a sentence, becomes its replacement.
  for (const auto& substitution : DesktopTexts::substitutions) {
    EXPECT_EQ(DesktopTexts::adapt(QStringLiteral("On ") + QString::fromLatin1(substitution.from)),
              QStringLiteral("On ") + QString::fromLatin1(substitution.to));
  }
}

// Every error the vault and the store can raise, as the screens show it, says nothing of the
// other desktop system: the vault's texts were written for it.
TEST(DesktopTexts, NoErrorAPersonReadsNamesAnotherSystem) {
  static const QRegularExpression otherSystem(
      QStringLiteral("\\b(Mac|Macs|macOS|Keychain|keychain|Safari)\\b|Touch ID"));
  std::vector<VaultError> vaultErrors;
  for (int c = 0; c <= static_cast<int>(VaultError::Case::ownerUnconfirmable); ++c) {
    if (static_cast<VaultError::Case>(c) == VaultError::Case::keychain) continue;
    vaultErrors.emplace_back(static_cast<VaultError::Case>(c));
  }
  for (const std::int32_t status :
       {platform::keyringStatus::success, platform::keyringStatus::itemNotFound,
        platform::keyringStatus::duplicateItem, platform::keyringStatus::notAvailable,
        platform::keyringStatus::interactionNotAllowed, platform::keyringStatus::decode,
        platform::keyringStatus::internalComponent, -128, -25293, 12345}) {
    vaultErrors.push_back(VaultError::keychain(status));
  }

  QStringList shown{MainWindowModel::reminderText()};
  for (const VaultError& error : vaultErrors) {
    const QString text = errorText(error);
    EXPECT_EQ(backupErrorText(error), text);
    // The fingerprint's own failures cannot happen here, as it is never offered: they are
    // dropped whole. Every other error keeps a text to show.
    if (!QString::fromStdString(error.errorDescription()).contains(DesktopTexts::fingerprintName)) {
      EXPECT_FALSE(text.isEmpty()) << error.errorDescription();
    }
    shown << text;
  }
  using Damage = StoreFileError::Damage;
  for (const Damage damage : {Damage::unreadable, Damage::truncated, Damage::badHeader,
                              Damage::undecryptable, Damage::badRecords}) {
    shown << QString::fromStdString(StoreFileError("shard-03.box", damage).description());
  }
  for (const QString& text : shown) {
    EXPECT_FALSE(text.contains(otherSystem)) << text.toStdString();
  }
  EXPECT_EQ(errorText(VaultError(VaultError::Case::keychainUnavailable)),
            "Your computer is locked. Ruvo will continue once you unlock it.");
}

}  // namespace
}  // namespace ruvo::test
