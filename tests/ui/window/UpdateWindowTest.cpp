// Software updates as a user meets them, against the world's update server (which counts its
// requests): a feed signed with ruvo-update-sign announces the newer version, a tampered byte
// gives "Couldn't check for updates.", and while the route goes through a proxy the alert comes
// first and "Cancel" makes no request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

// Takes the signer's arguments; runs it and returns its standard output.
QByteArray runSigner(const QStringList& arguments) {
  QProcess signer;
  signer.start(RUVO_UPDATE_SIGN_PATH, arguments);
  if (!signer.waitForFinished(20000) || signer.exitCode() != 0) {
    throw std::runtime_error("ruvo-update-sign failed: " +
                             signer.readAllStandardError().toStdString());
  }
  return signer.readAllStandardOutput();
}

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    // The maker's key and this test's own feeds (names of their own: the server is shared).
    const QString keyFile = keys.path() + "/update.key";
    publicKey = QString::fromLatin1(runSigner({"keygen", keyFile}).trimmed());
    const QString feed = keys.path() + "/feed.json";
    QFile json(feed);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"version": "99.0.0", "build": "1", "notes": "Faster start."})");
    json.close();
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    signedPath = "/" + name + ".feed";
    tamperedPath = "/" + name + "-tampered.feed";
    const QString folder = World::instance().updatesFolder();
    runSigner({"sign", keyFile, feed, folder + signedPath});
    QFile::copy(folder + signedPath, folder + tamperedPath);
    QFile tampered(folder + tamperedPath);
    ASSERT_TRUE(tampered.open(QIODevice::ReadWrite));
    QByteArray bytes = tampered.readAll();
    bytes.replace("99.0.0", "99.0.1");
    tampered.seek(0);
    tampered.write(bytes);
  }

  // Takes the feed's path on the server and the settings; starts the app built with that feed.
  void start(const QString& feedPath, const AppHarness::Json& settings) {
    app.updateBuild = {true, true, publicKey, World::instance().updatesURL() + feedPath};
    app.writeSettings(settings);
    app.start();
    app.waitForObject(QStringLiteral("contentView"));
  }
  // Opens the app's menu from the menu bar and chooses "Check for Updates…".
  void chooseCheckForUpdates() {
    auto* bar = qobject_cast<QQuickItem*>(app.waitForObject(QStringLiteral("menuBar")));
    QQuickItem* first = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
    ASSERT_NE(first, nullptr);
    const QPointF centre = first->mapToScene(QPointF(first->width() / 2, first->height() / 2));
    QTest::mouseClick(&app.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    app.shot(QStringLiteral("menu"));
    app.click(QStringLiteral("checkForUpdatesCommand"));
  }
  QString alertTitle() {
    QObject* alert = app.find(QStringLiteral("alertDialog"));
    return alert && alert->property("visible").toBool() ? alert->property("title").toString()
                                                        : QString();
  }
  void waitForAlert(const QString& title) {
    app.waitUntil([&] { return alertTitle() == title; },
                  "the alert \"" + title.toStdString() + "\"");
  }
  static int requests(const QString& path) { return World::instance().updateRequests(path); }

  QTemporaryDir keys;
  QString publicKey;
  QString signedPath;
  QString tamperedPath;
  AppHarness app;
};

TEST_F(UpdateWindow, ASignedFeedAnnouncesTheNewerVersion) {
  start(signedPath, {{"hasChosenPrivacy", true}});
  chooseCheckForUpdates();
  waitForAlert(QStringLiteral("Ruvo 99.0.0 is available."));
  EXPECT_EQ(app.text(QStringLiteral("alertText")),
            QStringLiteral("Install it with your package manager.\n\nFaster start."));
  EXPECT_EQ(requests(signedPath), 1);
  app.shot(QStringLiteral("announced"));
  app.click(QStringLiteral("alertButton0"));
  app.waitUntil([&] { return alertTitle().isEmpty(); }, "the alert closed");
}

TEST_F(UpdateWindow, ATamperedByteGivesCouldNotCheck) {
  start(tamperedPath, {{"hasChosenPrivacy", true}});
  chooseCheckForUpdates();
  waitForAlert(QStringLiteral("Couldn't check for updates."));
  EXPECT_EQ(requests(tamperedPath), 1);
  app.shot(QStringLiteral("tampered"));
}

TEST_F(UpdateWindow, ThroughAProxyTheAlertComesFirstAndCancelMakesNoRequest) {
  const World& world = World::instance();
  start(signedPath, {{"hasChosenPrivacy", true},
                     {"proxyMode", "customSOCKS"},
                     {"socksHost", world.socksHost().toStdString()},
                     {"socksPort", world.socksPort()}});
  chooseCheckForUpdates();
  waitForAlert(QStringLiteral("Check for updates outside Tor?"));
  EXPECT_EQ(app.text(QStringLiteral("alertText")),
            QStringLiteral("Checking for updates connects to updates.example directly, not "
                           "through Tor, so your network can see that this computer checked for "
                           "Ruvo updates. Your messages still go through Tor."));
  app.shot(QStringLiteral("asked"));
  app.click(QStringLiteral("alertButton1"));
  app.waitUntil([&] { return alertTitle().isEmpty(); }, "the alert closed");
  app.waitUntil([&] { return app.find(QStringLiteral("checkForUpdatesCommand")) == nullptr; },
                "the menu closed");
  EXPECT_EQ(requests(signedPath), 0);

  // Agreeing checks, directly.
  chooseCheckForUpdates();
  waitForAlert(QStringLiteral("Check for updates outside Tor?"));
  app.click(QStringLiteral("alertButton0"));
  waitForAlert(QStringLiteral("Ruvo 99.0.0 is available."));
  EXPECT_EQ(requests(signedPath), 1);
  app.shot(QStringLiteral("announced-after-asking"));
}

}  // namespace
}  // namespace ruvo::test
