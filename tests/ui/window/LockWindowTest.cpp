// The app lock as a user meets it: the lock screen at launch, a wrong passphrase, the right one,
// and the lock command, after which the messenger holds no relay connection.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/RuvoApp.hpp"
#include "app/Startup.hpp"
#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

const QString passphrase = QStringLiteral("correct horse battery");

// Starts the app with a passphrase set on an earlier run (the key is in the keyring, wrapped, and
// not cached) and waits for its lock screen.
void startLocked(AppHarness& app) {
  app.writeSettings({{"hasChosenPrivacy", true}});
  VaultCore& vault = VaultCore::shared();
  vault.storageKey();
  vault.setPassphrase(passphrase.toStdString());
  vault.forgetKey();
  app.start();
  app.waitForObject(QStringLiteral("lockView"));
}

TEST(LockWindow, ThePassphraseOpensTheChatsAndTheLockCommandClosesEveryConnection) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  startLocked(app);
  EXPECT_EQ(app.text(QStringLiteral("lockTitle")), QStringLiteral("Ruvo is locked"));
  EXPECT_EQ(app.find(QStringLiteral("contentView")), nullptr) << "the chats show while locked";
  app.shot(QStringLiteral("locked"));

  app.type(QStringLiteral("passphraseField"), QStringLiteral("not it"));
  app.key(Qt::Key_Return);
  app.waitUntil([&] { return app.find(QStringLiteral("lockError")) != nullptr; },
                "no error after a wrong passphrase");
  EXPECT_EQ(app.text(QStringLiteral("lockError")), QStringLiteral("That passphrase isn't right."));
  app.waitUntil(
      [&] {
        auto* field = qobject_cast<QQuickItem*>(app.find(QStringLiteral("passphraseField")));
        return field && field->isEnabled() && field->hasActiveFocus();
      },
      "the field is not ready for the next try");
  EXPECT_TRUE(app.text(QStringLiteral("passphraseField")).isEmpty());
  app.shot(QStringLiteral("wrong-passphrase"));

  app.type(QStringLiteral("passphraseField"), passphrase);
  app.key(Qt::Key_Return);
  app.waitForObject(QStringLiteral("contentView"));
  app.shot(QStringLiteral("chats"));

  // Something to listen for: the messenger connects to the relays of an open invitation.
  Messenger& messenger = *app.app().app().startup().messenger();
  messenger.createInvitation("", 3600);
  app.waitUntil([&] { return messenger.relays->connectedCount() > 0; },
                "the messenger never connected to a relay", std::chrono::seconds(60));

  const QKeySequence lock(QString::fromLatin1(DesktopTexts::lockShortcut));
  app.key(static_cast<Qt::Key>(lock[0].key()), lock[0].keyboardModifiers());
  app.waitForObject(QStringLiteral("lockView"));
  EXPECT_EQ(app.find(QStringLiteral("contentView")), nullptr);
  EXPECT_TRUE(app.app().app().appLock().isLocked());
  EXPECT_FALSE(messenger.isRunning());
  for (const auto& [relay, connected] : messenger.relays->connectionStates()) {
    EXPECT_FALSE(connected) << relay << " stayed connected while locked";
  }
  app.shot(QStringLiteral("locked-again"));
}

TEST(LockWindow, ALockWhileTheChatsAreBeingMadeShowsTheLockScreenAndNeverTheChats) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  startLocked(app);
  RuvoApp& ruvo = app.app().app();
  // Locked again in the very turn that makes the messenger, where the chats begin to be made.
  QObject::connect(
      &ruvo.startup(), &Startup::messengerChanged, &ruvo.appLock(),
      [&ruvo] { ruvo.appLock().lock(); }, Qt::SingleShotConnection);
  bool chatsSeen = false;
  QObject::connect(&app.window(), &QQuickWindow::afterAnimating, &app.window(), [&] {
    if (app.find(QStringLiteral("contentView"))) chatsSeen = true;
  });
  app.type(QStringLiteral("passphraseField"), passphrase);
  app.key(Qt::Key_Return);
  app.waitUntil(
      [&] {
        return ruvo.startup().messenger() && app.find(QStringLiteral("lockView")) &&
               !app.find(QStringLiteral("waitingView"));
      },
      "the lock screen never came back");
  app.shot(QStringLiteral("locked-while-made"));
  EXPECT_FALSE(chatsSeen) << "the chats showed while locked";
  EXPECT_TRUE(ruvo.appLock().isLocked());
  Messenger& messenger = *ruvo.startup().messenger();
  EXPECT_FALSE(messenger.isRunning());

  // The app was wired all the same: the passphrase opens the chats and starts the messenger.
  app.type(QStringLiteral("passphraseField"), passphrase);
  app.key(Qt::Key_Return);
  app.waitForObject(QStringLiteral("contentView"));
  app.waitUntil([&] { return messenger.isRunning(); }, "the messenger never started");
  app.shot(QStringLiteral("chats"));
}

}  // namespace
}  // namespace ruvo::test
