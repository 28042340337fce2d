// Comparing security codes with the peer "Bo" in the real window: the peer's side of the sheet is
// its QR code (the peer's own safety code as the sheet draws it, saved as an image) and the app
// scans it with "Scan from Image…": the codes match and Bo is marked verified. The app's QR code,
// read back from the screen, is what Bo's sheet would accept. A code of another conversation
// then clears the mark.
#include <gtest/gtest.h>

#include "platform/qr/QrDecoder.hpp"
#include "ui/conversation/VerifyModel.hpp"
#include "ui/window/ChatWithPeer.hpp"
#include "ui/window/QrImages.hpp"

namespace ruvo::test {
namespace {

class VerifyWindow : public ChatWithPeer {
 protected:
  // Takes nothing; waits until the peer's chat with the app has its safety code and returns it.
  QString peersCode() {
    std::string code;
    untilPeer(
        [&](const Json& state) {
          for (const Json& contact : state.at("contacts")) {
            if (contact.at("id") == peerContact && contact.at("safetyCode").is_string()) {
              code = contact.at("safetyCode").get<std::string>();
            }
          }
          return !code.empty();
        },
        "the peer has the safety code");
    return QString::fromStdString(code);
  }
  // Takes an image's path; scans it from the verification sheet's scanner, which then closes.
  void scan(const QString& png) {
    app.click(QStringLiteral("verifyScanButton"));
    QPointer<QObject> scanner = app.waitForObject(QStringLiteral("qrScannerSheet"));
    app.waitUntil([&] { return scanner->property("opened").toBool(); }, "the scanner opens");
    EXPECT_EQ(scanner->property("title").toString(), QStringLiteral("Scan Bo's security code"));
    scanImageFile(app, png);
    app.waitUntil([&] { return !scanner || !scanner->property("visible").toBool(); },
                  "the scanner closes");
  }
};

TEST_F(VerifyWindow, ScanningEachOthersCodesMatchesAndAnotherChatsCodeClearsTheMark) {
  const QString code = peersCode();
  const QString peersQr = VerifyModel::qrTextOf(code);
  ASSERT_EQ(peersQr.size(), 72) << "12 groups of 5 digits";
  EXPECT_EQ(app.text(QStringLiteral("verifyButton")), QStringLiteral("Verify"));

  app.click(QStringLiteral("verifyButton"));
  QPointer<QObject> sheet = app.waitForObject(QStringLiteral("verifySheet"));
  app.waitUntil([&] { return sheet->property("opened").toBool(); }, "the sheet opens");
  EXPECT_EQ(app.text(QStringLiteral("verifyTitle")), QStringLiteral("Security code with Bo"));
  EXPECT_EQ(app.text(QStringLiteral("safetyCodeText")).simplified().remove(' '),
            QString(code).remove(' '));

  // Bo scans the app's code from the screen: exactly what Bo's own sheet shows and accepts.
  const QImage shown =
      shownItem(app, app.shot(QStringLiteral("sheet")), QStringLiteral("verifyQrCode"));
  EXPECT_EQ(platform::decodeQrCodes(shown), QStringList{peersQr});

  // The app scans Bo's code.
  const QString bosCode = dir.filePath("Bo's code.png");
  saveQrCode(peersQr, bosCode);
  scan(bosCode);
  app.waitUntil([&] { return app.text(QStringLiteral("verifyResultText")) ==
                             QStringLiteral("Codes match. Marked as verified."); },
                "the codes match");
  EXPECT_TRUE(contact()->isVerified());
  EXPECT_TRUE(sheet->property("opened").toBool()) << "the sheet stays open";
  app.waitForObject(QStringLiteral("verifyClearButton"));
  app.shot(QStringLiteral("match"));

  // A code of another conversation: same prefix, other digits.
  QString otherDigits = peersQr;
  otherDigits[71] = otherDigits[71] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
  const QString otherCode = dir.filePath("another chat's code.png");
  saveQrCode(otherDigits, otherCode);
  scan(otherCode);
  app.waitUntil([&] { return app.text(QStringLiteral("verifyResultText")).startsWith(
                             QStringLiteral("Codes don't match!")); },
                "the codes don't match");
  app.waitUntil([&] { return !contact()->isVerified(); }, "the mark is cleared");
  app.waitForObject(QStringLiteral("verifyMarkButton"));
  app.shot(QStringLiteral("mismatch"));

  app.click(QStringLiteral("verifyCloseButton"));
  app.waitUntil([&] { return !sheet || !sheet->property("visible").toBool(); }, "Close closes");
  app.waitUntil([&] { return app.text(QStringLiteral("verifyButton")) == "Verify"; },
                "the chat shows Bo not verified");
  app.shot(QStringLiteral("closed"));
}

}  // namespace
}  // namespace ruvo::test
