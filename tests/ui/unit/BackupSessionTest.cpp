// The app's backup flow across what happens around the sheets: a lock while the archive is
// written, quitting with an archive waiting, the erase sheet and the way from it to a backup.
#include "backup/BackupOperations.hpp"
#include "backup/BackupTestSupport.hpp"
#include "store/VaultCore.hpp"
#include "ui/unit/BackupSheetsSupport.hpp"

namespace ruvo::test {
namespace {

using MoveStep = MoveToBackupModel::Step;

class BackupSessionTest : public BackupSheetsTest {};

TEST_F(BackupSessionTest, ALockWhileTheArchiveIsWrittenKeepsTheMessengerStoppedAndTheSheet) {
  Messenger& running = start(true);
  const fs::path archive = folder / "a.ruvobackup";
  MoveToBackupModel& model = moveToConfirmedCode();
  dialogs.fileAnswers.push_back(QString::fromStdString(archive.string()));
  model.chooseWhereToSave();
  ASSERT_TRUE(eventually([&model] { return model.step() == MoveStep::Working; }));
  lock();
  EXPECT_FALSE(session().shown()) << "the sheet showed over the lock screen";
  ASSERT_TRUE(eventually([&model] { return model.step() != MoveStep::Working; }));
  EXPECT_EQ(model.step(), MoveStep::Ready) << model.failure().toStdString();

  unlock();
  pump();
  EXPECT_FALSE(running.isRunning()) << "unlocking started the messenger beside the archive";
  EXPECT_TRUE(session().shown());
  EXPECT_EQ(session().moveToBackup(), &model);
  EXPECT_TRUE(fs::exists(archive));

  // Given up after all: the messenger runs again, and a later lock and unlock behave as ever.
  model.cancelAndDeleteBackup();
  EXPECT_TRUE(running.isRunning());
  lock();
  unlock();
  EXPECT_TRUE(running.isRunning());
}

TEST_F(BackupSessionTest, ALockBeforeTheDataIsHandedOverOnlyHidesTheSheet) {
  Messenger& running = start(true);
  MoveToBackupModel& model = moveToConfirmedCode();
  const QString code = model.codeText();
  lock();
  EXPECT_FALSE(running.isRunning());
  unlock();
  EXPECT_TRUE(running.isRunning());
  EXPECT_TRUE(session().shown());
  EXPECT_EQ(model.step(), MoveStep::ConfirmCode);
  EXPECT_EQ(model.codeText(), code);
}

TEST_F(BackupSessionTest, ALockWhileRestoringKeepsTheClosedMessengerStoppedAfterUnlock) {
  start(true);
  const RecoveryCode code(Bytes(16, 5));
  BackupSource source(folder / "other");
  const fs::path archive = folder / "other.ruvobackup";
  Backup::make(source.contents, code, archive, {});
  app->router().showBackupSheet(Router::BackupSheet::Restore);
  RestoreModel& model = *session().restore();
  dialogs.fileAnswers.push_back(QString::fromStdString(archive.string()));
  model.chooseFile();
  ASSERT_TRUE(eventually([&model] { return model.step() == RestoreModel::Step::EnterCode; }));
  model.setTyped(QString::fromStdString(code.text()));
  model.restore();
  lock();
  ASSERT_TRUE(eventually([&model] { return model.step() != RestoreModel::Step::Working; }));
  ASSERT_EQ(model.step(), RestoreModel::Step::Done) << model.failure().toStdString();
  // The installed key carries no passphrase, so the old one no longer unlocks: what an unlock
  // would run must still leave the closed store's messenger stopped.
  EXPECT_TRUE(session().holdsMessenger());
  app->appLock().onUnlock();
  pump();
  EXPECT_FALSE(messenger().isRunning());
}

TEST_F(BackupSessionTest, QuittingWithAnArchiveWaitingDeletesItUnlessErasingBegan) {
  struct Case {
    const char* what;
    bool erase;
  };
  for (const Case c : {Case{"at ready", false}, Case{"after Erase and Quit", true}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    start();
    const fs::path archive = folder / "a.ruvobackup";
    MoveToBackupModel& model = saveBackup(archive);
    ASSERT_EQ(model.step(), MoveStep::Ready);
    if (c.erase) {
      model.eraseAndQuit();
      ASSERT_TRUE(eventually([this] { return quits > 0; }));
    }
    session().applicationQuitting();
    EXPECT_EQ(fs::exists(archive), c.erase);
    fs::remove(archive);
  }
}

// A logout may be called off after the app was asked to save its data. The archive goes at once,
// as the app may be ended right after; should it stay, the sheet says why the backup is gone and
// the messenger runs again, whether the archive was being written, checked or waiting.
TEST_F(BackupSessionTest, ALogoutCalledOffFailsTheBackupAndTheMessengerRunsAgain) {
  enum class Moment { saving, checking, ready };
  for (const Moment moment : {Moment::saving, Moment::checking, Moment::ready}) {
    SCOPED_TRACE(static_cast<int>(moment));
    TearDown();
    Messenger& running = start();
    const fs::path archive = folder / "a.ruvobackup";
    MoveToBackupModel& model = moveToConfirmedCode();
    if (moment == Moment::checking) {
      // Once the check has begun, as the check's own task goes on without waiting for this.
      QObject::connect(model.progress(), &BackupProgress::statusChanged, &model, [this, &model] {
        if (model.progress()->status() == QStringLiteral("Checking the backup\u2026")) {
          QMetaObject::invokeMethod(&session(), &BackupSession::sessionEnding,
                                    Qt::QueuedConnection);
        }
      });
    }
    dialogs.fileAnswers.push_back(QString::fromStdString(archive.string()));
    model.chooseWhereToSave();
    ASSERT_TRUE(eventually([&model] { return model.step() != MoveStep::ConfirmCode; }));
    if (moment == Moment::saving) {
      ASSERT_EQ(model.step(), MoveStep::Working);
      session().sessionEnding();
    }
    if (moment == Moment::ready) {
      ASSERT_TRUE(eventually([&model] { return model.step() != MoveStep::Working; }));
      ASSERT_EQ(model.step(), MoveStep::Ready);
      session().sessionEnding();
    }
    ASSERT_TRUE(eventually([&model] { return model.step() == MoveStep::Failed; }))
        << "the sheet stayed at " << static_cast<int>(model.step());
    EXPECT_EQ(model.failure(), QString::fromUtf8(MoveToBackupModel::sessionEndingText));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(running.isRunning());
    EXPECT_FALSE(session().holdsMessenger());
    // Nothing is left to erase, and the quit that may follow after all finds nothing to delete.
    model.eraseAndQuit();
    session().applicationQuitting();
    pump();
    EXPECT_FALSE(session().erasing());
    EXPECT_EQ(quits, 0);
    model.close();
    EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  }
}

TEST_F(BackupSessionTest, EraseAndQuitErasesTheKeysAndSettingsThenQuits) {
  Messenger& running = start();
  running.settings.setDisplayName("Ana");
  app->router().showBackupSheet(Router::BackupSheet::Erase);
  EraseModel& model = *session().erase();
  model.eraseAndQuit();
  ASSERT_TRUE(eventually([this] { return quits == 1; }));
  EXPECT_FALSE(running.isRunning());
  EXPECT_EQ(world.keyring->itemCount(), 0U);
  EXPECT_TRUE(running.settings.defaults().entries().empty());
  EXPECT_TRUE(session().eraseRefusal().isEmpty());
}

// A keyring that cannot be read could not have its keys erased: nothing is, and the sheet says so.
TEST_F(BackupSessionTest, EraseAndQuitWithTheKeyringLockedErasesNothing) {
  Messenger& running = start();
  app->router().showBackupSheet(Router::BackupSheet::Erase);
  world.lockKeyring();
  session().erase()->eraseAndQuit();
  ASSERT_TRUE(eventually([this] { return !session().eraseRefusal().isEmpty(); }));
  EXPECT_EQ(session().eraseRefusal(), QString::fromLatin1(Erase::unlockKeyringFirstText));
  EXPECT_FALSE(session().erasing());
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(running.isRunning());
  world.keyring->clearFailures();
  EXPECT_TRUE(world.keyring->get(VaultCore::plainAccount).has_value());
}

TEST_F(BackupSessionTest, TheEraseSheetCancelsOrLeadsToABackupAfterItHasClosed) {
  Messenger& running = start();
  app->router().showBackupSheet(Router::BackupSheet::Erase);
  session().erase()->cancel();
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  EXPECT_TRUE(running.isRunning());
  EXPECT_TRUE(world.keyring->get(VaultCore::plainAccount).has_value());

  app->router().showBackupSheet(Router::BackupSheet::Erase);
  session().erase()->makeBackupInstead();
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  world.clock.advance(BackupSession::nextSheetDelay - std::chrono::milliseconds(1));
  pump();
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  world.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([this] { return session().sheet() != BackupSession::Sheet::None; }));
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::MoveToBackup);
  EXPECT_EQ(session().moveToBackup()->step(), MoveStep::Explain);
}

TEST_F(BackupSessionTest, OneSheetAtATime) {
  start();
  app->router().showBackupSheet(Router::BackupSheet::Restore);
  app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::Restore);
  EXPECT_EQ(session().moveToBackup(), nullptr);
}

}  // namespace
}  // namespace ruvo::test
