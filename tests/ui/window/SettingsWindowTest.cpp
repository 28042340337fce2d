// The settings window as a user meets it: the display name, a passphrase typed twice, the lock
// command (the window then shows only its notice) and the unlock, after which the tabs come back
// with nothing typed left in them; a screenshot of every tab and of the notice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/common/Router.hpp"
#include "ui/window/AppHarness.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

const QString settingsWindow = QStringLiteral("settingsWindow");

// Takes the app and a shortcut's text; presses it in the main window.
void press(AppHarness& app, const char* shortcut) {
  const QKeySequence sequence(QString::fromLatin1(shortcut));
  app.key(static_cast<Qt::Key>(sequence[0].key()), sequence[0].keyboardModifiers());
}

TEST(SettingsWindow, ANameAPassphraseTypedTwiceTheLockAndTheUnlock) {
  RUVO_REQUIRE_WORLD();
  AppHarness app;
  app.writeSettings({{"hasChosenPrivacy", true}});
  app.start();
  app.waitForObject(QStringLiteral("contentView"));
  Messenger& messenger = *app.app().app().startup().messenger();
  AppLock& lock = app.app().app().appLock();

  press(app, DesktopTexts::settingsShortcut);
  auto* window = qobject_cast<QQuickWindow*>(app.waitForObject(settingsWindow));
  ASSERT_NE(window, nullptr);
  app.waitUntil([&] { return window->isExposed(); }, "the settings window never showed");
  EXPECT_EQ(window->width(), 560);
  EXPECT_EQ(window->height(), 480);
  app.waitForObject(QStringLiteral("profileTab"));
  // It opens over the main window, whole on the screen with its frame.
  const QRect screen = window->screen()->availableGeometry();
  const QRect main = app.window().frameGeometry();
  app.waitUntil([&] { return screen.contains(window->frameGeometry()); },
                "the settings window is whole on the screen");
  EXPECT_TRUE(main.contains(window->geometry().center()))
      << "main " << main.x() << "," << main.y() << " settings " << window->x() << ","
      << window->y();
  const QString mainShot = app.shot(QStringLiteral("main-window"));
  window->screen()->grabWindow(0).save(QFileInfo(mainShot).dir().filePath("screen-settings.png"));

  // Every edit is stored as typed, blanks included.
  app.type(QStringLiteral("displayNameField"), QStringLiteral("Ann Example "));
  app.waitUntil([&] { return messenger.settings.displayName() == "Ann Example "; },
                "the name was not stored as typed");
  app.shotOf(settingsWindow, QStringLiteral("profile"));
  // Clearing the field stores the empty name (no name is sent to new contacts).
  app.keyIn(settingsWindow, Qt::Key_A, Qt::ControlModifier);
  app.keyIn(settingsWindow, Qt::Key_Backspace);
  app.waitUntil([&] { return messenger.settings.displayName().empty(); },
                "the cleared name was not stored");

  app.click(QStringLiteral("securityTabButton"));
  const QString passphrase = QStringLiteral("correct horse battery");
  app.type(QStringLiteral("newPassphraseField"), passphrase);
  auto* save = qobject_cast<QQuickItem*>(app.waitForObject(QStringLiteral("savePassphraseButton")));
  EXPECT_FALSE(save->isEnabled()) << "a passphrase typed once could be saved";
  app.type(QStringLiteral("confirmPassphraseField"), passphrase);
  app.shotOf(settingsWindow, QStringLiteral("security-typed-twice"));
  app.click(QStringLiteral("savePassphraseButton"));
  app.waitUntil(
      [&] {
        return app.find(QStringLiteral("securityMessage")) &&
               app.text(QStringLiteral("securityMessage")) == "Passphrase saved.";
      },
      "the passphrase was not saved", std::chrono::seconds(30));
  EXPECT_TRUE(lock.hasPassphrase());
  app.waitForObject(QStringLiteral("turnOffLockButton"));
  app.shotOf(settingsWindow, QStringLiteral("security-on"));

  struct Tab {
    const char* name;
    Router::SettingsTab tab;
  };
  for (const Tab& tab :
       {Tab{"network", Router::SettingsTab::Network}, Tab{"relays", Router::SettingsTab::Relays},
        Tab{"backup", Router::SettingsTab::Backup}, Tab{"privacy", Router::SettingsTab::Privacy}}) {
    app.click(QString::fromLatin1(tab.name) + "TabButton");
    app.waitUntil([&] { return app.app().app().router().settingsTab() == tab.tab; },
                  std::string("the tab did not follow a click: ") + tab.name);
    app.shotOf(settingsWindow, QString::fromLatin1(tab.name));
  }

  // Something typed and not saved, then the lock: the window shows only its notice.
  app.click(QStringLiteral("securityTabButton"));
  app.click(QStringLiteral("changePassphraseButton"));
  app.waitForObject(QStringLiteral("confirmOwnerSheet"));
  app.type(QStringLiteral("confirmOwnerField"), QStringLiteral("half typed"));
  // The lock command from the settings window itself.
  const QKeySequence lockKeys(QString::fromLatin1(DesktopTexts::lockShortcut));
  app.keyIn(settingsWindow, static_cast<Qt::Key>(lockKeys[0].key()),
            lockKeys[0].keyboardModifiers());
  app.waitForObject(QStringLiteral("lockView"));
  EXPECT_TRUE(lock.isLocked());
  app.waitForObject(QStringLiteral("lockedNotice"));
  EXPECT_EQ(app.text(QStringLiteral("lockedTitle")), QStringLiteral("Ruvo is locked"));
  EXPECT_EQ(app.find(QStringLiteral("securityTab")), nullptr) << "the tabs stayed while locked";
  EXPECT_EQ(app.find(QStringLiteral("confirmOwnerField")), nullptr);
  app.shotOf(settingsWindow, QStringLiteral("locked"));

  // Back to the main window, where the app is unlocked.
  app.window().requestActivate();
  app.waitUntil(
      [&] {
        auto* field = qobject_cast<QQuickItem*>(app.find(QStringLiteral("passphraseField")));
        return app.window().isActive() && field && field->hasActiveFocus();
      },
      "the lock screen's field is not ready for typing");
  app.type(QStringLiteral("passphraseField"), passphrase);
  app.key(Qt::Key_Return);
  app.waitForObject(QStringLiteral("contentView"));
  app.waitForObject(QStringLiteral("securityTab"));
  EXPECT_EQ(app.app().app().router().settingsTab(), Router::SettingsTab::Security);
  EXPECT_EQ(app.find(QStringLiteral("lockedNotice")), nullptr);
  auto* sheet = app.find(QStringLiteral("confirmOwnerSheet"));
  EXPECT_TRUE(sheet == nullptr || !sheet->property("opened").toBool())
      << "the confirmation survived the lock";
  app.shotOf(settingsWindow, QStringLiteral("unlocked"));
  app.shot(QStringLiteral("main-unlocked"));
}

}  // namespace
}  // namespace ruvo::test
