// The app as a whole: which screen the window shows in each state, the menu commands, links
// handed over by the desktop, and how locking and unlocking drive the messenger once the chats
// are shown.
#include <gtest/gtest.h>

#include "app/AppCommands.hpp"
#include "app/RootViewModel.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "store/AppLock.hpp"
#include "store/EncryptedStore.hpp"
#include "ui/common/Router.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

using Screen = RootViewModel::Screen;
using MainContent = RootViewModel::MainContent;

class RuvoAppTest : public ::testing::Test {
 protected:
  RuvoApp& start(bool testHost = false) {
    // The two objects after this one are built on the app. A test that starts twice has to call
    // fresh() in between: this assignment alone would destroy the old app while they still refer
    // to it.
    app = std::make_unique<RuvoApp>(world->appEnvironment("1.0 (1)", testHost));
    root = std::make_unique<RootViewModel>(*app);
    commands = std::make_unique<AppCommands>(*app);
    return *app;
  }
  // The messenger comes up over several turns of the event loop, so this waits. Tests must have it
  // return true before they follow the messenger pointer.
  bool ready() {
    return eventually([this] { return app->startup().hasMessenger(); });
  }
  // A launch with a passphrase, unlocked on the lock screen, on to the messenger.
  Messenger& startUnlocked() {
    // Set before the launch, so that the app finds the passphrase and starts locked.
    world->protectWithPassphrase();
    start();
    app->appLock().unlockWithPassphrase("pw");
    // No window is drawn in these tests, so they report by hand that the waiting view is on
    // screen. After a passphrase unlock the launch goes on from there to the messenger.
    root->waitingViewShown();
    EXPECT_TRUE(ready());
    return *app->startup().messenger();
  }
  // The app goes last because the other two are built on it. Resetting an empty pointer does
  // nothing, so fresh() may call this before anything was started.
  void TearDown() override {
    commands.reset();
    root.reset();
    app.reset();
  }
  // A new launch on new data.
  void fresh() {
    // The old app is taken down before its world is replaced, since it still uses that world's
    // keyring, network and clock.
    TearDown();
    world = std::make_unique<AppWorld>();
  }

  // Made with the fixture, so a test can lock the keyring or set a passphrase before it calls
  // start(). Declared first, it is also destroyed last.
  std::unique_ptr<AppWorld> world = std::make_unique<AppWorld>();
  std::unique_ptr<RuvoApp> app;
  std::unique_ptr<RootViewModel> root;
  std::unique_ptr<AppCommands> commands;
};

TEST_F(RuvoAppTest, LinksAreKeptAsReceivedOnlyWithTheExactScheme) {
  struct Case {
    QString link;
    bool kept;
  };
  // The scheme is compared letter by letter, capitals included, and has to be followed by the
  // colon: one letter more, as in "ruvoo", is refused. The slashes aren't needed, and a leading
  // blank is not trimmed away.
  const Case cases[] = {
      {"ruvo://invite#x", true},
      // Raw text: never lower-cased or re-encoded on the way.
      {"ruvo://invite#AbC-_%41%2F", true},
      {"ruvo:invite#x", true},
      {"RUVO://invite#x", false},
      {"Ruvo://invite#x", false},
      {"tavelo://invite#x", false},
      {"ruvoo://invite#x", false},
      {"invite#x", false},
      {" ruvo://invite#x", false},
      {"", false},
  };
  start();
  for (const Case& c : cases) {
    // Without this a refused link would leave the one before it in place, and the row would fail
    // for the wrong reason.
    app->router().clearPendingInviteLink();
    app->handleOpenURL(c.link);
    EXPECT_EQ(app->router().pendingInviteLink(),
              c.kept ? std::optional<QString>(c.link) : std::nullopt)
        << c.link.toStdString();
  }
}

TEST_F(RuvoAppTest, ALinkWaitsWhateverTheScreen) {
  world->lockKeyring();
  start();
  // Makes sure that the link really comes in before there is a messenger. The router belongs to
  // the app and is there from the start, so it can keep the link.
  ASSERT_EQ(root->screen(), Screen::Waiting);
  app->handleOpenURL("ruvo://invite#x");
  world->unlockKeyring();
  ASSERT_TRUE(ready());
  EXPECT_EQ(app->router().pendingInviteLink(), QString("ruvo://invite#x"));
}

TEST_F(RuvoAppTest, TheWindowShowsTheFirstScreenThatApplies) {
  struct Case {
    const char* name;
    // Runs on the world before the launch, while the other function runs once the app exists. A
    // row may leave either empty, and the loop then skips it.
    std::function<void(AppWorld&)> before;
    bool testHost;
    std::function<void(AppWorld&, RuvoApp&)> after;
    Screen screen;
    QString waitingText;
  };
  const QString waitingForKeyring = QString::fromUtf8(RootViewModel::waitingForKeyringText);
  const Case cases[] = {
      {"ready", {}, false, {}, Screen::Main, {}},
      {"test host",
       {},
       true,
       [](AppWorld&, RuvoApp& a) { a.startup().open(); },
       Screen::TestHost,
       {}},
      {"keyring locked",
       [](AppWorld& w) { w.lockKeyring(); },
       false,
       {},
       Screen::Waiting,
       waitingForKeyring},
      {"keyring refuses",
       [](AppWorld& w) { w.keyring->fail(MemoryKeyring::Operation::read, "", -25293); },
       false,
       {},
       Screen::Recovery,
       {}},
      {"no keyring service",
       [](AppWorld& w) {
         // A missing service is a lasting problem and leads to recovery, where a locked keyring
         // only waits to be unlocked.
         w.keyring->fail(MemoryKeyring::Operation::read, "", platform::keyringStatus::notAvailable);
       },
       false,
       {},
       Screen::Recovery,
       {}},
      {"passphrase", [](AppWorld& w) { w.protectWithPassphrase(); }, false, {}, Screen::Lock, {}},
      // A problem while locked shows the recovery screen, not the lock screen.
      {"problem while locked",
       [](AppWorld& w) { w.protectWithPassphrase(); },
       false,
       [](AppWorld& w, RuvoApp& a) {
         // The fault is set only after the launch, so the app has already found its passphrase and
         // is locked. Opening again then meets the fault, which puts both conditions in place at
         // once.
         w.keyring->fail(MemoryKeyring::Operation::read, "", -25293);
         a.startup().open();
       },
       Screen::Recovery,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new world, as a keyring fault or a passphrase left from the row before would
    // decide the screen.
    fresh();
    if (c.before) c.before(*world);
    start(c.testHost);
    if (c.after) c.after(*world, *app);
    // Only the main screen has to be waited for; the others are expected as soon as the row's
    // steps are done.
    if (c.screen == Screen::Main) {
      ASSERT_TRUE(ready());
    }
    EXPECT_EQ(root->screen(), c.screen);
    EXPECT_EQ(root->waitingText(), c.waitingText);
  }
}

// A keyring that was locked at launch hid the passphrase from the lock: once it opens, the lock
// screen asks for the passphrase instead of a spinner that never ends.
TEST_F(RuvoAppTest, AKeyringUnlockedAfterLaunchLeadsToTheLockScreenWhenAPassphraseIsSet) {
  world->protectWithPassphrase();
  world->lockKeyring();
  start();
  EXPECT_EQ(root->screen(), Screen::Waiting);
  // The lock doesn't know of the passphrase yet, because it can't be read from a locked keyring.
  // Not locked here doesn't mean that there is none.
  EXPECT_FALSE(app->appLock().isLocked());
  world->unlockKeyring();
  // Checked without a wait: the news of the unlocking reaches the lock within the call above.
  EXPECT_EQ(root->screen(), Screen::Lock);

  app->appLock().unlockWithPassphrase("pw");
  // The passphrase doesn't lead straight to the chats. The waiting view comes first, and the
  // launch goes on when that view is reported as shown.
  EXPECT_EQ(root->screen(), Screen::Waiting);
  root->waitingViewShown();
  ASSERT_TRUE(ready());
  EXPECT_EQ(root->screen(), Screen::Main);
  EXPECT_EQ(root->mainContent(), MainContent::Chats);
}

TEST_F(RuvoAppTest, TheKeyringUnlockIsOfferedOnlyWhileWaitingForIt) {
  world->lockKeyring();
  int requests = 0;
  start();
  // The keyring is locked at this point, but nothing has been set up to ask for its unlocking, so
  // a button would do nothing.
  EXPECT_FALSE(root->canUnlockKeyring()) << "offered with no keyring service to ask";
  // Set after the root model was built, which shows that the model looks at it on each question
  // and keeps no early copy.
  app->requestKeyringUnlock = [&requests] { ++requests; };
  EXPECT_TRUE(root->canUnlockKeyring());
  root->unlockKeyring();
  EXPECT_EQ(requests, 1);
  // The world is unlocked by hand, as the request above is only counted. The offer and the waiting
  // text then go together.
  world->unlockKeyring();
  EXPECT_FALSE(root->canUnlockKeyring());
  EXPECT_TRUE(root->waitingText().isEmpty());
}

TEST_F(RuvoAppTest, MenuCommandsFollowTheMessengerTheLockAndTheSidebar) {
  struct Case {
    const char* name;
    bool passphrase;
    bool keyringLocked;
    bool lockAfterReady;
    bool sidebarHidden;
    QString sidebarTitle;
    bool sidebarEnabled;
    bool lockEnabled;
    bool settingsAvailable;
  };
  // Locking needs both a messenger and a passphrase: "locked at launch" has only the passphrase,
  // "ready without passphrase" only the messenger, and both have it disabled. Locking later takes
  // away just the sidebar command; the lock and settings commands stay enabled.
  const Case cases[] = {
      {"before the messenger", false, true, false, false, "Hide Sidebar", false, false, false},
      {"locked at launch", true, false, false, false, "Hide Sidebar", false, false, false},
      {"ready without passphrase", false, false, false, false, "Hide Sidebar", true, false, true},
      {"ready, sidebar hidden", false, false, false, true, "Show Sidebar", true, false, true},
      {"ready with passphrase", true, false, false, false, "Hide Sidebar", true, true, true},
      {"locked after ready", true, false, true, true, "Show Sidebar", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.passphrase) world->protectWithPassphrase();
    if (c.keyringLocked) world->lockKeyring();
    start();
    // The last column also tells which rows get as far as a messenger. "locked at launch" has a
    // passphrase but isn't among them, so it is left on its lock screen.
    if (c.passphrase && !c.keyringLocked && c.settingsAvailable) {
      app->appLock().unlockWithPassphrase("pw");
      root->waitingViewShown();
    }
    if (c.settingsAvailable) {
      ASSERT_TRUE(ready());
    }
    if (c.lockAfterReady) commands->lock();
    // Set after the lock, so the last row shows that the title follows the sidebar's state even
    // while its command is disabled.
    app->router().setSidebarHidden(c.sidebarHidden);
    EXPECT_EQ(commands->sidebarTitle(), c.sidebarTitle);
    EXPECT_EQ(commands->sidebarEnabled(), c.sidebarEnabled);
    EXPECT_EQ(commands->lockEnabled(), c.lockEnabled);
    EXPECT_EQ(commands->settingsAvailable(), c.settingsAvailable);
    // A disabled command does nothing.
    const bool hidden = app->router().sidebarHidden();
    const bool locked = app->appLock().isLocked();
    commands->toggleSidebar();
    EXPECT_EQ(app->router().sidebarHidden(), c.sidebarEnabled ? !hidden : hidden);
    // Tried only where the command is disabled; in the other rows it would really lock the app.
    if (!c.lockEnabled) {
      commands->lock();
      EXPECT_EQ(app->appLock().isLocked(), locked);
    }
  }
}

// Once the chats are shown: locking stops the messenger (no relay connection stays), unlocking
// writes what waits in the store and starts it again.
TEST_F(RuvoAppTest, LockingStopsTheMessengerAndUnlockingFlushesThenStartsIt) {
  Messenger& messenger = startUnlocked();
  messenger.settings.setHasChosenPrivacy(true);
  messenger.settings.setDnsMode(AppSettings::DNSMode::off);
  root->mainInterfaceShown();
  // The start doesn't happen in the call that shows the chats but in a later turn, so it is waited
  // for.
  EXPECT_TRUE(eventually([&] { return messenger.isRunning(); }));
  root->mainInterfaceShown();  // a second showing wires nothing twice
  messenger.relays->listeners = {listener("a", {1}, {"wss://relay1.example"}, "shared")};
  messenger.relays->apply();
  // With no sockets the loops below would run over nothing and prove nothing, so the test stops
  // here.
  ASSERT_FALSE(world->network.sockets.empty());
  for (const auto& socket : world->network.sockets) FakeNetwork::accept(*socket);
  EXPECT_GT(messenger.relays->connectedCount(), 0);

  commands->lock();
  EXPECT_EQ(root->screen(), Screen::Main);
  EXPECT_EQ(root->mainContent(), MainContent::LockScreen);
  // Read with no turn of the event loop in between: the messenger is stopped by the time lock()
  // returns.
  EXPECT_FALSE(messenger.isRunning());
  EXPECT_EQ(messenger.relays->connectedCount(), 0);
  // The sockets may need a turn to go. After it, each must either be destroyed or have been given
  // a close code.
  pump();
  for (const auto& socket : world->network.sockets) {
    EXPECT_TRUE(socket->destroyed || socket->closeCode) << "a relay connection stayed open";
  }

  messenger.context.insert(Contact::create("Ana", Contact::State::connected, {}));
  messenger.context.save();
  EncryptedStore& store = *app->startup().store();
  // Saved while locked, the contact stays waiting in the store. Unless this holds, the empty list
  // after the unlocking would say nothing.
  ASSERT_FALSE(store.dirtyFiles().empty());
  app->appLock().unlockWithPassphrase("pw");
  // No wait here either: the unlocking itself writes the waiting files and starts the messenger
  // before it returns.
  EXPECT_TRUE(store.dirtyFiles().empty()) << "the store was not written before the start";
  EXPECT_TRUE(messenger.isRunning());
  EXPECT_EQ(root->mainContent(), MainContent::Chats);
}

// The title bar names the shown chat, on one line, and never over the lock screen.
TEST_F(RuvoAppTest, TheWindowIsTitledByTheShownChatOnlyWhileTheChatsAreShown) {
  world->protectWithPassphrase();
  start();
  EXPECT_EQ(root->windowTitle(), "Ruvo") << "the lock screen at launch";
  app->appLock().unlockWithPassphrase("pw");
  root->waitingViewShown();
  ASSERT_TRUE(ready());
  Messenger& messenger = *app->startup().messenger();
  root->mainInterfaceShown();
  EXPECT_EQ(root->windowTitle(), "Ruvo") << "no chat selected";

  // Holds every kind of line break in one name: line feed, the pair of return and line feed, a
  // lone return, and the line and paragraph separators. Each becomes one blank, the pair as well,
  // so "of\r\nthe" gives "of the" and not two blanks.
  const auto contact = messenger.context.insert(Contact::create(
      "Ana\nof\r\nthe\rhills\u2028and\u2029dales", Contact::State::connected, {}));
  messenger.context.save();
  app->router().setSelectedContact(contact->id());
  ASSERT_TRUE(eventually([&] { return root->windowTitle() == "Ana of the hills and dales"; }));
  // The chat stays selected while locked and only its name is withheld, so the title is back right
  // after the unlocking with nobody selecting the chat again.
  commands->lock();
  EXPECT_EQ(root->windowTitle(), "Ruvo");
  app->appLock().unlockWithPassphrase("pw");
  EXPECT_EQ(root->windowTitle(), "Ana of the hills and dales");
  contact->setName("Ana B");
  // The title follows the saved name of the selected contact, not just a change of selection.
  messenger.context.save();
  EXPECT_TRUE(eventually([&] { return root->windowTitle() == "Ana B"; }));
  app->router().setSelectedContact(std::nullopt);
  EXPECT_EQ(root->windowTitle(), "Ruvo");
}

TEST_F(RuvoAppTest, ClosingTheWindowEndsTheAppOnlyUntilTheChatsAreShown) {
  Messenger& messenger = startUnlocked();
  messenger.settings.setHasChosenPrivacy(true);
  // The messenger is there already, so it isn't that which keeps the app alive without a window,
  // but the chats having been shown.
  EXPECT_FALSE(app->keepsRunningWithoutWindow());
  root->mainInterfaceShown();
  EXPECT_TRUE(app->keepsRunningWithoutWindow()) << "texts are still notified";
  commands->lock();
  EXPECT_TRUE(app->keepsRunningWithoutWindow()) << "a later launch shows the lock screen";
}

// The start waits for a later turn than the one that drew the chats: a lock in between wins.
TEST_F(RuvoAppTest, ALockRightAfterTheChatsShowKeepsTheMessengerStopped) {
  Messenger& messenger = startUnlocked();
  root->mainInterfaceShown();
  // The event loop hasn't run since the chats were shown, so the start is still waiting for its
  // turn.
  EXPECT_FALSE(messenger.isRunning()) << "the start ran in the turn that drew the chats";
  commands->lock();
  // Gives the waiting start its turn while the app is locked. It must find the lock and do
  // nothing.
  pump();
  EXPECT_FALSE(messenger.isRunning());
  app->appLock().unlockWithPassphrase("pw");
  // This time there is no turn to wait for: once the chats have been shown, the unlocking starts
  // the messenger itself.
  EXPECT_TRUE(messenger.isRunning());
}

TEST_F(RuvoAppTest, TheIdleLimitIsReadFromTheSettingsAtEachCheck) {
  Messenger& messenger = startUnlocked();
  messenger.settings.setAutoLockMinutes(5);
  root->mainInterfaceShown();
  // Three idle minutes on the world's own clock, still within the limit of five.
  world->clock.advance(std::chrono::minutes(3));
  // Lowered to less than the time already idle, and nothing else is told of it. The next check has
  // to read the setting anew: three minutes and a little more are over the limit of two, where a
  // limit remembered as five would not have been reached.
  messenger.settings.setAutoLockMinutes(2);
  world->clock.advance(AppLock::idleCheckInterval);
  EXPECT_TRUE(app->appLock().isLocked());
}

}  // namespace
}  // namespace ruvo::test
