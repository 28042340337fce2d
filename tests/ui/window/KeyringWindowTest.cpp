// A keyring that is locked at launch: the app says what it waits for and offers to unlock it;
// the keyring's own prompt, answered, opens the app.
#include <gtest/gtest.h>

#include "app/RootViewModel.hpp"
#include "ui/window/AppHarness.hpp"
#include "ui/window/DesktopSession.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

TEST(KeyringWindow, ALockedKeyringIsWaitedForAndItsUnlockOpensTheApp) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  DesktopSession::lockKeyring();

  app.start();
  app.waitForObject(QStringLiteral("waitingView"));
  app.waitUntil([&] { return app.find(QStringLiteral("waitingText")) != nullptr; },
                "the waiting view says nothing");
  EXPECT_EQ(app.text(QStringLiteral("waitingText")),
            QString::fromUtf8(RootViewModel::waitingForKeyringText));
  app.waitForObject(QStringLiteral("unlockKeyringButton"));
  app.shot(QStringLiteral("waiting-for-keyring"));

  // The keyring draws its own password prompt.
  app.click(QStringLiteral("unlockKeyringButton"));
  const QString prompt = DesktopSession::waitForWindow(QStringLiteral("Unlock Login Keyring"),
                                                       std::chrono::seconds(30));
  // The prompt is a window of its own: the whole screen shows it over the app.
  QString screen = app.shot(QStringLiteral("prompt-shown"));
  DesktopSession::shootScreen(
      screen.replace(QStringLiteral(".png"), QStringLiteral("-screen.png")));
  DesktopSession::typeInto(prompt, QString::fromLatin1(DesktopSession::keyringPassword));
  app.waitUntil([] { return !DesktopSession::keyringLocked(); }, "the keyring stayed locked");
  app.waitForObject(QStringLiteral("contentView"));
  app.shot(QStringLiteral("chats"));
}

}  // namespace
}  // namespace ruvo::test
