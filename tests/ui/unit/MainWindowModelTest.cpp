// The main window's sheets: a link handed over by the desktop opens the new-chat sheet with it
// and leaves the router, the restore reminder shows once, and only one sheet shows at a time.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "messenger/AppSettings.hpp"
#include "messenger/SettingsTestSupport.hpp"
#include "platform/VirtualClock.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/MainWindowModel.hpp"

namespace ruvo::test {
namespace {

using NewChatMode = MainWindowModel::NewChatMode;
using Sheet = MainWindowModel::Sheet;

// Window models over one router and one set of settings. Everything a model starts from, such as a
// pending link or a restore's notes, is put there before makeModel() is called.
class MainWindowModelTest : public ::testing::Test {
 protected:
  // The first-run sheet goes before the others, so it is answered here; otherwise sheet() would
  // name it in each test. The test of the order takes this back.
  MainWindowModelTest() { settings.setHasChosenPrivacy(true); }

  // Each call makes a new window over the same router and settings, which lets a test play a later
  // window. Whether there is a passphrase is fixed for the model's lifetime.
  std::unique_ptr<MainWindowModel> makeModel(bool hasPassphrase = false) {
    return std::make_unique<MainWindowModel>(router, settings, hasPassphrase);
  }

  // The order of these members matters: the settings are built from the clock and the scratch
  // defaults, so both must be declared before them.
  platform::VirtualClock clock;
  ScratchDefaults scratch;
  AppSettings settings{scratch.defaults, clock};
  Router router;
};

TEST_F(MainWindowModelTest, AHandedOverLinkOpensTheAcceptSheetWithItEachTime) {
  // Raw text: a link that arrived before the window existed is taken when it is made.
  const QString early = QStringLiteral("ruvo://invite#AbC%41");
  router.setPendingInviteLink(early);
  const auto model = makeModel();
  EXPECT_EQ(model->newChatMode(), NewChatMode::Accept);
  EXPECT_EQ(model->newChatLink(), early);
  // The model empties the router as it takes the link, so a link found there later is a new one,
  // even with the same text.
  EXPECT_FALSE(router.pendingInviteLink().has_value());

  model->closeNewChat();
  EXPECT_EQ(model->newChatMode(), NewChatMode::None);
  EXPECT_EQ(model->sheet(), Sheet::NoSheet);

  // The same link again after the sheet closed opens it again.
  QSignalSpy requests(model.get(), &MainWindowModel::newChatChanged);
  router.setPendingInviteLink(early);
  EXPECT_EQ(model->newChatMode(), NewChatMode::Accept);
  EXPECT_FALSE(router.pendingInviteLink().has_value());

  // A link while the sheet is open in its create mode replaces it.
  model->createInviteLink();
  EXPECT_EQ(model->newChatMode(), NewChatMode::Create);
  router.setPendingInviteLink(QStringLiteral("ruvo://invite#second"));
  EXPECT_EQ(model->newChatMode(), NewChatMode::Accept);
  EXPECT_EQ(model->newChatLink(), QStringLiteral("ruvo://invite#second"));
  // Counted since the spy was made: the same link again, the switch to the create mode, and the
  // second link. The closing came earlier.
  EXPECT_EQ(requests.count(), 3);
}

TEST_F(MainWindowModelTest, TheMenuOpensTheNewChatSheetInItsModesAndTheGroupSheet) {
  const auto model = makeModel();
  model->useInviteLink();
  EXPECT_EQ(model->newChatMode(), NewChatMode::Accept);
  // QString compares a null and an empty string as equal, so either passes.
  EXPECT_EQ(model->newChatLink(), QString()) << "an empty link field";
  model->createInviteLink();
  EXPECT_EQ(model->newChatMode(), NewChatMode::Create);
  // The new-chat sheet goes before the group sheet, so it has to be closed for sheet() to name the
  // group.
  model->closeNewChat();
  model->startNewGroup();
  EXPECT_TRUE(model->newGroup());
  EXPECT_EQ(model->sheet(), Sheet::NewGroup);
  model->selectChat(QStringLiteral("0B4D4C52-7E0B-4B8D-9A6C-5F0D8E2A1B3C"));
  EXPECT_EQ(router.selectedContactText(), QStringLiteral("0B4D4C52-7E0B-4B8D-9A6C-5F0D8E2A1B3C"));
}

TEST_F(MainWindowModelTest, TheReminderShowsOnceAfterARestoreOfALockedBackupWithoutPassphrase) {
  const struct {
    // Empty means that no note was stored at all, which is kept apart from a stored false.
    std::optional<bool> hadAppLock;
    bool hasPassphrase;
    bool shown;
  } cases[] = {
      {std::nullopt, false, false}, {false, false, false},       {true, false, true},
      {true, true, false},          {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hadAppLock.value_or(-1) << " " << c.hasPassphrase);
    // The cases share one scratch store. Without this the last one, which wants no note, would
    // still find the true stored by the one before it.
    scratch.defaults.remove(backupHadAppLockKey);
    if (c.hadAppLock) scratch.defaults.set(backupHadAppLockKey, *c.hadAppLock);
    EXPECT_EQ(makeModel(c.hasPassphrase)->restoreReminder(), c.shown);
  }
}

TEST_F(MainWindowModelTest, ClosingTheReminderForgetsTheRestoresNotesUnlessItWasNotShown) {
  scratch.defaults.set(backupHadAppLockKey, true);
  scratch.defaults.set(backupHadTouchIDKey, true);
  // With a passphrase the notes stay for a later window without one.
  makeModel(true)->closeRestoreReminder();
  EXPECT_TRUE(scratch.defaults.boolean(backupHadAppLockKey));

  const auto model = makeModel();
  ASSERT_TRUE(model->restoreReminder());
  model->closeRestoreReminder();
  EXPECT_FALSE(model->restoreReminder());
  // A second reader of the same file shows that the notes are gone from the file and not just from
  // the first object's memory.
  UserDefaults reread(scratch.file);
  EXPECT_FALSE(reread.object(backupHadAppLockKey).has_value());
  EXPECT_FALSE(reread.object(backupHadTouchIDKey).has_value());
  EXPECT_FALSE(makeModel()->restoreReminder()) << "the next window shows none";
}

TEST_F(MainWindowModelTest, TheReminderTellsWhatDidNotTravelAndOpensTheSettingsAsTheyWere) {
  EXPECT_EQ(MainWindowModel::reminderText(),
            "Your app lock passphrase wasn't part of the backup. Set it again in Settings ▸ "
            "Security.");

  scratch.defaults.set(backupHadAppLockKey, true);
  const auto model = makeModel();
  // Set to a tab other than the Security one the text names, so a tab chosen on the way would
  // show.
  router.setSettingsTab(Router::SettingsTab::Privacy);
  QSignalSpy shown(&router, &Router::settingsWindowRequested);
  // Opening the settings also closes the reminder, as the last check shows.
  model->openSettingsFromReminder();
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(router.settingsTab(), Router::SettingsTab::Privacy) << "no tab is chosen";
  EXPECT_FALSE(model->restoreReminder());
}

TEST_F(MainWindowModelTest, SheetsShowOneAtATimeFirstRunReminderNewChatNewGroup) {
  // All four sheets are wanted at once: privacy not chosen, a restore's note, a waiting link and a
  // new group. Each one that is done with uncovers the next.
  settings.setHasChosenPrivacy(false);
  scratch.defaults.set(backupHadAppLockKey, true);
  router.setPendingInviteLink(QStringLiteral("ruvo://invite#x"));
  const auto model = makeModel();
  model->startNewGroup();
  // Made once all four are wanted, so the count of 4 is one change for each step: to the reminder,
  // the new chat, the new group and no sheet.
  QSignalSpy sheets(model.get(), &MainWindowModel::sheetChanged);
  EXPECT_TRUE(model->firstRun());
  EXPECT_EQ(model->sheet(), Sheet::FirstRun);

  // Nothing is called on the model here: it follows the change of the setting by itself.
  settings.setHasChosenPrivacy(true);
  EXPECT_EQ(model->sheet(), Sheet::RestoreReminder);
  model->closeRestoreReminder();
  EXPECT_EQ(model->sheet(), Sheet::NewChat);
  // The link was taken when the model was made and kept while two other sheets were in front.
  EXPECT_EQ(model->newChatLink(), QStringLiteral("ruvo://invite#x"));
  model->closeNewChat();
  EXPECT_EQ(model->sheet(), Sheet::NewGroup);
  model->closeNewGroup();
  EXPECT_EQ(model->sheet(), Sheet::NoSheet);
  EXPECT_EQ(sheets.count(), 4);
}

}  // namespace
}  // namespace ruvo::test
