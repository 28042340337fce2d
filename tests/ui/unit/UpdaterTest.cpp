// Software updates: whether a build may ever check (its settings and the test host), whether the
// route counts as proxied (the stored text as written), what a background check is refused with,
// and the signed feed: its signature over the exact bytes, its fields, and version order. The
// checks against a served feed are in tests/ui/window/UpdateWindowTest.cpp.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/UpdateFeed.hpp"
#include "app/Updater.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

// The updater cases start from goodBuild, change a setting, and ask both the static rules and a
// live Updater, with ScriptedDialogs answering and recording alerts. The feed cases sign small
// JSON texts with SignedFeed and hand the result to UpdateFeed::verify, so a refusal can be traced
// to either the signature or the fields. Byte helpers carry data between Qt's arrays and the
// crypto types; this direction copies.
QByteArray bytesOf(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// The view is made from data's own pointer without a copy, so the array has to outlive each use of
// the view.
ByteView viewOf(const QByteArray& data) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size()));
}

// Lengths 31, 32 and 33 all encode to 44 characters, ending in two, one and no '=' signs. The key
// cases near 32 bytes therefore can't be told apart by text length, only by the decoded size.
QString keyText(std::size_t length) {
  return QString::fromLatin1(QByteArray(qsizetype(length), 'k').toBase64());
}

Updater::Build goodBuild() {
  Updater::Build build;
  build.requireSigned = true;
  build.verify = true;
  build.publicKey = keyText(32);
  build.feedURL = "https://updates.example/feed";
  return build;
}

TEST(Updater, ABuildStartsItsChecksOnlyWithEverySettingRightAndNeverInATestHost) {
  struct Case {
    const char* name;
    std::function<void(Updater::Build&)> change;
    bool testHost;
    bool starts;
  };
  // Apart from the row that clears everything, a refused row differs from goodBuild in one
  // respect, so a wrong result points at one rule. Chopping one character from the key removes its
  // whole padding, as 32 bytes encode with a single '='.
  const Case cases[] = {
      {"all given", [](Updater::Build&) {}, false, true},
      {"test host", [](Updater::Build&) {}, true, false},
      {"nothing given (a distribution's build)", [](Updater::Build& b) { b = {}; }, false, false},
      {"signed feed not required", [](Updater::Build& b) { b.requireSigned = false; }, false,
       false},
      {"signed feed flag missing", [](Updater::Build& b) { b.requireSigned.reset(); }, false,
       false},
      {"verification off", [](Updater::Build& b) { b.verify = false; }, false, false},
      {"verification flag missing", [](Updater::Build& b) { b.verify.reset(); }, false, false},
      {"31-byte key", [](Updater::Build& b) { b.publicKey = keyText(31); }, false, false},
      {"33-byte key", [](Updater::Build& b) { b.publicKey = keyText(33); }, false, false},
      {"key missing", [](Updater::Build& b) { b.publicKey.reset(); }, false, false},
      {"key with a line break", [](Updater::Build& b) { *b.publicKey += "\n"; }, false, false},
      {"key with a space inside", [](Updater::Build& b) { b.publicKey->insert(4, ' '); }, false,
       false},
      {"key without its padding", [](Updater::Build& b) { b.publicKey->chop(1); }, false, false},
      {"key in URL-safe Base64",
       [](Updater::Build& b) {
         // The byte is chosen for its encoding: three bytes of 0xfb give "+/v7" in standard Base64
         // and "-_v7" in the URL-safe form. The usual 'k' bytes give "a2tr" in both alphabets and
         // would test nothing here.
         b.publicKey = QString::fromLatin1(
             QByteArray(32, char(0xfb)).toBase64(QByteArray::Base64UrlEncoding));
       },
       false, false},
      {"http feed", [](Updater::Build& b) { b.feedURL = "http://updates.example/feed"; }, false,
       false},
      {"HTTPS: written in capitals",
       [](Updater::Build& b) { b.feedURL = "HTTPS://updates.example/feed"; }, false, false},
      {"feed without a host", [](Updater::Build& b) { b.feedURL = "https:///feed"; }, false, false},
      {"feed missing", [](Updater::Build& b) { b.feedURL.reset(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh build for each row keeps one row's change from leaking into the next.
    Updater::Build build = goodBuild();
    c.change(build);
    EXPECT_EQ(Updater::Build::mayStart(build, c.testHost), c.starts);
    Updater::Environment environment;
    environment.build = build;
    environment.isTestHost = c.testHost;
    Updater updater(environment);
    // The static rule and a live updater have to agree, so the menu or button state can't drift
    // from mayStart.
    EXPECT_EQ(updater.canCheckForUpdates(), c.starts);
  }
  // This build was made without a feed: it never checks.
  EXPECT_FALSE(Updater::Build::mayStart(Updater::Build::fromBuild(), false));
}

TEST(Updater, OnlyTheStoredTextDirectOrNoneCountsAsDirectAndBackgroundChecksAreRefusedOtherwise) {
  struct Case {
    std::optional<std::string> stored;
    bool proxied;
  };
  // The comparison is by exact text. A missing setting counts as direct, but "Direct", an empty
  // text and an unknown word count as proxied, so a value the updater doesn't recognise holds
  // background checks back instead of letting them out.
  const Case cases[] = {
      {std::nullopt, false}, {"direct", false}, {"builtInTor", true}, {"customSOCKS", true},
      {"Direct", true},      {"", true},        {"someday", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    Updater::Environment environment;
    environment.build = goodBuild();
    // The callback refers to the loop's case, which is fine because the updater is gone before the
    // next row.
    environment.proxyModeText = [&c] { return c.stored; };
    Updater updater(environment);
    EXPECT_EQ(updater.isProxied(), c.proxied);
    // A check the user asks for is never refused in these rows, proxied or not; while proxied, it
    // goes through the alert tested below.
    EXPECT_EQ(updater.mayPerformCheck(Updater::CheckKind::userInitiated), std::nullopt);
    const auto refusal = updater.mayPerformCheck(Updater::CheckKind::background);
    if (c.proxied) {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(*refusal,
                (Updater::Refusal{"org.ruvo.Ruvo.updates", 1,
                                  "Ruvo doesn't check for updates in the background while it "
                                  "connects through Tor."}));
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
  }
}

TEST(Updater, WhileProxiedTheAlertNamesTheFeedsHostAndCancelEndsTheCheck) {
  ScriptedDialogs dialogs;
  // Answers are button indexes: 1 picks "Cancel" in the button list checked below.
  dialogs.alertAnswers = {1};
  Updater::Environment environment;
  environment.build = goodBuild();
  environment.proxyModeText = [] { return std::optional<std::string>("builtInTor"); };
  environment.dialogs = &dialogs;
  Updater updater(environment);
  QSignalSpy finished(&updater, &Updater::checkFinished);
  updater.checkForUpdates();
  // Asked before any event runs, so the check has to count as under way as soon as checkForUpdates
  // returns. It ends with checkFinished, after which checking is possible again.
  EXPECT_FALSE(updater.canCheckForUpdates()) << "one check at a time";
  ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
  ASSERT_EQ(dialogs.alerts.size(), 1u) << "Cancel shows nothing more";
  const DialogService::Alert& alert = dialogs.alerts.front();
  EXPECT_EQ(alert.title, "Check for updates outside Tor?");
  EXPECT_EQ(alert.text,
            "Checking for updates connects to updates.example directly, not through Tor, so your "
            "network can see that this computer checked for Ruvo updates. Your messages still go "
            "through Tor.");
  EXPECT_EQ(alert.buttons, QStringList({"Check for Updates", "Cancel"}));
  EXPECT_EQ(alert.defaultButton, 0);
  EXPECT_EQ(alert.cancelButton, 1);
  EXPECT_TRUE(updater.canCheckForUpdates());
}

TEST(Updater, BackgroundChecksRunOnTheirScheduleOnlyWhileOnAndShowNothingWhenTheyFail) {
  ScriptedDialogs dialogs;
  Updater::Environment environment;
  environment.build = goodBuild();
  // Nothing listens there: every check fails at once.
  environment.build.feedURL = "https://127.0.0.1:1/feed";
  environment.dialogs = &dialogs;
  // A very short interval lets several scheduled checks fall within the wait below.
  environment.backgroundInterval = std::chrono::milliseconds(1);
  Updater updater(environment);
  QSignalSpy finished(&updater, &Updater::checkFinished);
  pump();
  EXPECT_EQ(finished.count(), 0) << "off by default";
  updater.setChecksAutomatically(true);
  // Two finished checks are needed: the second shows that a failure doesn't stop the schedule.
  EXPECT_TRUE(eventually([&] { return finished.count() >= 2; }));
  updater.setChecksAutomatically(false);
  EXPECT_TRUE(dialogs.alerts.empty()) << "a failed background check waits for the next one";
}

// A signed feed as the signer makes it: the Base64 signature, a newline, the feed's bytes.
struct SignedFeed {
  // Members are initialised in the order they are declared, and publicKey is derived from key, so
  // key has to stay first.
  platform::Ed25519PrivateKey key;
  QByteArray publicKey = bytesOf(key.publicKey());
  QByteArray make(const QByteArray& feed) const {
    // The signature covers the feed's bytes alone. Base64 as written here has no line breaks, so
    // the first newline in the file marks where the feed begins, even if the feed holds newlines
    // of its own.
    return bytesOf(key.signature(viewOf(feed))).toBase64() + '\n' + feed;
  }
};

TEST(UpdateFeed, OnlyTheMakersSignatureOverTheExactBytesOfAWellFormedFeedIsTaken) {
  const SignedFeed signer;
  const QByteArray feed = R"({"version": "1.2.0", "build": "57", "notes": "Faster."})";
  const auto taken = UpdateFeed::verify(signer.make(feed), signer.publicKey);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->version, "1.2.0");
  EXPECT_EQ(taken->build, "57");
  EXPECT_EQ(taken->notes, "Faster.");

  struct Case {
    const char* name;
    QByteArray file;
    bool taken;
  };
  QByteArray tampered = signer.make(feed);
  // The feed ends in ."} so the third byte from the end is the full stop of "Faster."; it becomes
  // "Faster9". The JSON stays well formed, which leaves the signature as the only ground for
  // refusal.
  tampered[tampered.size() - 3] = '9';
  QByteArray badSignature = signer.make(feed);
  // Choosing between two letters guarantees a change whatever was there, and the text remains
  // valid Base64.
  badSignature[5] = badSignature[5] == 'A' ? 'B' : 'A';
  const SignedFeed stranger;
  // The rows with wrong fields are correctly signed, so they reach the field checks instead of
  // failing on the signature. The re-encoded row is the reverse: it means the same JSON but lacks
  // one space, and the signature is over bytes, not meaning. Unknown keys are passed over, and
  // only the version is required.
  const Case cases[] = {
      {"only a version", signer.make(R"({"version": "2"})"), true},
      {"unknown keys", signer.make(R"({"version": "2", "url": "https://x"})"), true},
      {"a byte of the feed changed", tampered, false},
      {"a byte of the signature changed", badSignature, false},
      {"someone else's key", stranger.make(feed), false},
      {"no signature line", feed, false},
      {"CRLF after the signature", signer.make(feed).replace('\n', "\r\n"), false},
      {"JSON re-encoded after signing",
       signer.make(feed).replace(R"("version": "1.2.0")", R"("version":"1.2.0")"), false},
      {"no version", signer.make(R"({"build": "57"})"), false},
      {"version not dotted numbers", signer.make(R"({"version": "1.2-beta"})"), false},
      {"version a number", signer.make(R"({"version": 2})"), false},
      {"build not digits", signer.make(R"({"version": "2", "build": "x1"})"), false},
      {"notes not text", signer.make(R"({"version": "2", "notes": 5})"), false},
      {"not an object", signer.make(R"(["2"])"), false},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateFeed::verify(c.file, signer.publicKey).has_value(), c.taken);
  }
}

TEST(UpdateFeed, VersionsCompareByNumberAndBuildsOnlyBetweenEqualVersions) {
  struct Case {
    QString version, build, than, thanBuild;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "", "0.1.0", "", true},    {"0.1.0", "", "0.1.0", "", false},
      {"0.1.0", "", "0.2.0", "", false},   {"0.10.0", "", "0.9.0", "", true},
      {"1", "", "0.9.9", "", true},        {"0.1", "", "0.1.0", "", false},
      {"0.1.0.1", "", "0.1", "", true},    {"0.1.0", "8", "0.1.0", "7", true},
      {"0.1.0", "7", "0.1.0", "7", false}, {"0.1.0", "8", "0.1.0", "", false},
      {"0.1.0", "", "0.1.0", "7", false},  {"0.1.0", "99", "0.2.0", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        (c.version + "(" + c.build + ") vs " + c.than + "(" + c.thanBuild + ")").toStdString());
    EXPECT_EQ(UpdateFeed::isNewer(c.version, c.build, c.than, c.thanBuild), c.newer);
  }
}

}  // namespace
}  // namespace ruvo::test
