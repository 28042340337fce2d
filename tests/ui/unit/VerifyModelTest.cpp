// The safety-code sheet: the grid and QR text of a code, and what a scanned text does to the
// verified mark (a match sets it, any other verification code clears it, other texts do nothing).
#include <gtest/gtest.h>

#include "model/SealedBox.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/VerifyModel.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

using Result = VerifyModel::ScanResult;

// 12 groups of 5 digits: 00000 11111 ... 99999 00000 11111.
std::string code() {
  std::string text;
  // The result has 60 digits and 11 single blanks. Without the blanks and with the 12 characters
  // of "ruvo-verify:" in front, that makes the 72 characters expected of the QR text.
  for (int group = 0; group < 12; ++group) {
    if (group > 0) text += ' ';
    text += std::string(5, char('0' + group % 10));
  }
  return text;
}

TEST(VerifyModel, TheGridHasTwelveCellsAndTheQrTextTheDigits) {
  // Runs of blanks make no empty cells between groups, and a short code is filled up with empty
  // cells to twelve.
  EXPECT_EQ(VerifyModel::gridOf(QStringLiteral("  12345   67890 ")),
            QStringList({"12345", "67890", "", "", "", "", "", "", "", "", "", ""}));
  QStringList thirteen;
  // The groups run from 10000 to 10012; the thirteenth, 10012, has to be dropped.
  for (int i = 0; i < 13; ++i) thirteen << QString::number(10000 + i);
  EXPECT_EQ(VerifyModel::gridOf(thirteen.join(' ')), thirteen.mid(0, 12));
  EXPECT_EQ(VerifyModel::spokenCodeOf(QStringLiteral("  12345   67890 ")),
            "Safety code: 12345, 67890");
  EXPECT_EQ(VerifyModel::spokenCodeOf(QString()), "");
  const QString qr = VerifyModel::qrTextOf(QString::fromStdString(code()));
  EXPECT_EQ(qr.size(), 72);
  EXPECT_EQ(qr, QStringLiteral("ruvo-verify:") + QString::fromStdString(code()).remove(' '));
}

class VerifyModelTest : public ChatFixture {
 protected:
  // Saves the contact before handing it over, so storedVerified has a stored state to go back to.
  // Without a code the sealed field is left unset, which is the case of nothing to compare with.
  std::shared_ptr<Contact> contact(bool verified, bool withCode = true) {
    auto made = addContact("Ana", "connected", 1000);
    made->setIsVerified(verified);
    if (withCode) made->setSealedSafetyCode(SealedBox::sealText(code()));
    context().save();
    return made;
  }
  // Takes a contact; returns whether it is verified as last saved.
  bool storedVerified(const std::shared_ptr<Contact>& contact) {
    // Rolling back drops changes that were never saved, so a mark set only in memory falls back to
    // its stored value. It also discards other pending changes in the context.
    context().rollback();
    return contact->isVerified();
  }
};

TEST_F(VerifyModelTest, AScannedCodeMarksOrClearsAndOtherTextsChangeNothing) {
  const QString digits = QString::fromStdString(code()).remove(' ');
  const QString own = QStringLiteral("ruvo-verify:") + digits;
  QString otherDigits = digits;
  // Index 59 is the last of the 60 digits, a '1' from the twelfth group (11 % 10). Changing only
  // that one shows that the comparison runs to the very end.
  otherDigits[59] = QLatin1Char('7');
  struct Case {
    const char* what;
    bool verifiedBefore;
    bool withCode;
    QString scanned;
    bool closes;
    Result result;
    bool verifiedAfter;
  };
  // The prefix decides first: a text without it, in exactly that case, gives None and leaves the
  // mark alone. After the prefix the rest has to equal the digits exactly, so blanks between
  // groups or at the end are a mismatch and leave the contact unverified. With no stored code even
  // a well-formed text gives None.
  const std::vector<Case> cases{
      {"its own code", false, true, own, true, Result::Match, true},
      {"another chat's code clears the mark", true, true,
       QStringLiteral("ruvo-verify:") + otherDigits, true, Result::Mismatch, false},
      {"no prefix: an invite link", true, true, QStringLiteral("ruvo://invite#abc"), false,
       Result::None, true},
      {"the prefix in capitals", false, true, QStringLiteral("RUVO-VERIFY:") + digits, false,
       Result::None, false},
      {"the digits in their spaced form", true, true,
       QStringLiteral("ruvo-verify:") + QString::fromStdString(code()), true, Result::Mismatch,
       false},
      {"a trailing blank", false, true, own + QLatin1Char(' '), true, Result::Mismatch, false},
      {"no safety code to compare with", true, false, own, false, Result::None, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row adds another contact named Ana; the model finds the right one by its id.
    auto ana = contact(c.verifiedBefore, c.withCode);
    VerifyModel verify(messenger.get());
    verify.setContactId(idText(ana->id()));
    EXPECT_EQ(verify.hasSafetyCode(), c.withCode);
    EXPECT_EQ(verify.checkScannedCode(c.scanned), c.closes);
    EXPECT_EQ(verify.scanResult(), c.result);
    EXPECT_EQ(ana->isVerified(), c.verifiedAfter);
    EXPECT_EQ(verify.verified(), c.verifiedAfter);
    // This has to come after the two checks above, because its rollback would wipe out an unsaved
    // mark they are meant to see.
    EXPECT_EQ(storedVerified(ana), c.verifiedAfter) << "saved";
  }
}

TEST_F(VerifyModelTest, TextsFollowTheMarkAndTheScan) {
  auto ana = contact(false);
  VerifyModel verify(messenger.get());
  verify.setContactId(idText(ana->id()));
  EXPECT_EQ(verify.title(), QStringLiteral("Security code with Ana"));
  EXPECT_EQ(verify.scannerTitle(), QStringLiteral("Scan Ana's security code"));
  EXPECT_EQ(verify.qrHelp(), QStringLiteral("Ana can scan this to compare automatically"));
  EXPECT_EQ(verify.shieldSymbol(), QStringLiteral("shield.lefthalf.filled"));
  EXPECT_EQ(verify.scanResultText(), QString());

  verify.markVerified();
  EXPECT_EQ(verify.shieldSymbol(), QStringLiteral("checkmark.shield.fill"));
  EXPECT_TRUE(storedVerified(ana));
  // The prefix is right but "1" is not the code, so this is a mismatch and takes away the mark set
  // just before.
  EXPECT_TRUE(verify.checkScannedCode(QStringLiteral("ruvo-verify:1")));
  EXPECT_EQ(verify.scanResultText(),
            QStringLiteral("Codes don't match! Someone may have swapped the invite. Don't trust "
                           "this chat; delete it and connect again in person."));
  EXPECT_EQ(verify.scanResultSymbol(), QStringLiteral("xmark.octagon.fill"));
  EXPECT_FALSE(verify.verified());
  // The model's own QR text is scanned back, so what it shows and what it accepts have to agree.
  EXPECT_TRUE(verify.checkScannedCode(verify.qrText()));
  EXPECT_EQ(verify.scanResultText(), QStringLiteral("Codes match. Marked as verified."));

  // Clearing keeps the result line; a contact deleted meanwhile reads as gone.
  verify.clearVerification();
  EXPECT_FALSE(storedVerified(ana));
  EXPECT_EQ(verify.scanResult(), Result::Match);
  context().remove(context().fetchUnique<Contact>(ana->id()));
  context().save();
  // The model learns of the deletion some time after the save, hence the wait.
  ASSERT_TRUE(eventually([&] { return !verify.exists(); }));
  EXPECT_FALSE(verify.checkScannedCode(verify.qrText()));
}

}  // namespace
}  // namespace ruvo::test
