// The restore sheet: the refusal of a used app, the typo line, and real archives restored into a
// fresh app or refused with everything left as it was.
#include <sys/stat.h>

#include <fstream>

#include "backup/BackupOperations.hpp"
#include "backup/BackupTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "ui/unit/BackupSheetsSupport.hpp"

namespace ruvo::test {
namespace {

using RestoreStep = RestoreModel::Step;

class RestoreModelTest : public BackupSheetsTest {
 protected:
  // Takes nothing; writes an archive of another installation (storage key 0x33) and returns its
  // path; its code is `code`.
  fs::path archiveOfAnotherApp() {
    // The other installation lives in a folder of its own, so its data stays apart from that of
    // the app under test, and its key can be told from the one already in the vault.
    BackupSource source(folder / "other");
    const fs::path archive = folder / "other.ruvobackup";
    Backup::make(source.contents, code, archive, {});
    return archive;
  }
  // Takes a file; presents the sheet and chooses it.
  RestoreModel& chosen(const fs::path& file) {
    // Showing the sheet is what brings the restore model into being, so the session's pointer may
    // be followed only after this call.
    app->router().showBackupSheet(Router::BackupSheet::Restore);
    RestoreModel& model = *session().restore();
    // The answer is queued before the panel is asked for, because the scripted dialogs take it
    // from this list.
    dialogs.fileAnswers.push_back(QString::fromStdString(file.string()));
    model.chooseFile();
    // Reaching the code step says nothing about the file: a text file gets this far as well, and
    // is refused only when the restore runs.
    EXPECT_TRUE(eventually([&model] { return model.step() == RestoreStep::EnterCode; }));
    return model;
  }
  // True for Done and Failed alike, so a failed restore ends the wait at once instead of running
  // into its time limit. It is also true for a restore that never began, so callers check the step
  // afterwards.
  static bool leftWorking(const RestoreModel& model) {
    return model.step() != RestoreStep::Working;
  }

  // One code both seals the archive and is typed in, so a test that fails with it fails for
  // another reason than a wrong code.
  RecoveryCode code{Bytes(16, 5)};
};

TEST_F(RestoreModelTest, AUsedAppIsRefusedAndOneWithOnlySettingsIsNot) {
  Messenger& running = start();
  struct Case {
    const char* what;
    std::function<void()> use;
    bool used;
  };
  // Each row puts the app into its state only when its turn in the loop comes; building the table
  // changes nothing.
  const Case cases[] = {
      {"only settings", [&] { running.settings.setDisplayName("Ana"); }, false},
      {"an invitation never answered",
       [&] {
         running.context.insert(Contact::create("", Contact::State::invited, {}));
         running.context.save();
       },
       true},
      {"a group",
       [&] {
         running.context.insert(
             ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::invited, false));
         running.context.save();
       },
       true},
      {"a stored file",
       [] { std::ofstream(FileTransfer::makeFilesDirectory() / "leftover.part0") << "x"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.use();
    // Shown after the row's change, so the sheet meets the app already used or unused.
    app->router().showBackupSheet(Router::BackupSheet::Restore);
    RestoreModel& model = *session().restore();
    EXPECT_EQ(model.used(), c.used);
    EXPECT_EQ(
        model.chooseLine().startsWith(QStringLiteral("Ruvo already has chats on this computer")),
        c.used);
    EXPECT_EQ(model.escapeCloses(), !c.used);
    // The list of panels grows over all rows, so the count is compared with the one before. A used
    // app must not even ask for a file: the count stays, where the unused app adds 1.
    const std::size_t panels = dialogs.panels.size();
    model.chooseFile();
    pump();
    EXPECT_EQ(dialogs.panels.size(), panels + (c.used ? 0 : 1));
    // Escape closes only the sheet that offers a choice; the refusal closes by its button.
    model.cancel();
    EXPECT_EQ(session().sheet() == BackupSession::Sheet::None, !c.used);
    model.close();
    EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
    // Takes away each thing that counts as use, so one row can't make the next look used. The
    // display name from the first row stays, as settings alone don't count.
    running.context.removeAll<Contact>();
    running.context.removeAll<ChatGroup>();
    running.context.save();
    fs::remove_all(FileTransfer::filesDirectory());
  }
}

TEST_F(RestoreModelTest, TheTypoLineWaitsForAWholeCode) {
  start();
  RestoreModel& model = chosen(folder / "any");
  const QString text = QString::fromStdString(code.text());
  QString wrong = text;
  // The replacement always differs from the first letter: an A becomes B and anything else becomes
  // A. The length stays that of a whole code.
  wrong[0] = wrong[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  struct Case {
    QString typed;
    bool canRestore;
    bool typo;
  };
  // Three ways to type the code. In lower case without dashes it is accepted. At full length with
  // a wrong letter it shows the typo line. With its last letter replaced by a dash the text is as
  // long as before but one letter short, since dashes don't count, so the line stays quiet.
  const Case cases[] = {
      {text.toLower().remove(QLatin1Char('-')), true, false},
      {wrong, false, true},
      {wrong.left(wrong.size() - 1) + QStringLiteral("-"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    model.setTyped(c.typed);
    EXPECT_EQ(model.canRestore(), c.canRestore);
    EXPECT_EQ(model.showTypo(), c.typo);
  }
}

TEST_F(RestoreModelTest, ACancelledPanelStaysAtChoose) {
  start();
  app->router().showBackupSheet(Router::BackupSheet::Restore);
  RestoreModel& model = *session().restore();
  // An empty answer stands for a panel closed without a choice.
  dialogs.fileAnswers.push_back(std::nullopt);
  model.chooseFile();
  ASSERT_TRUE(eventually([this] { return !dialogs.panels.empty(); }));
  // The panel having been asked for doesn't mean its answer has come in. Without this turn the
  // step would be checked too early and the test could pass for nothing.
  pump();
  EXPECT_EQ(model.step(), RestoreStep::Choose);
  EXPECT_EQ(dialogs.panels.back().nameFilters,
            (QStringList{QStringLiteral("Ruvo backup (*.ruvobackup *.tavelobackup)"),
                         QStringLiteral("All files (*)")}));
}

TEST_F(RestoreModelTest, WhatIsNoBackupFailsWithNothingChangedAndTryAgainStartsOver) {
  Messenger& running = start();
  const fs::path notABackup = folder / "notes.txt";
  std::ofstream(notABackup) << "not an archive at all, but long enough to have a header";
  const fs::path fifo = folder / "pipe.ruvobackup";
  // A pipe carries the right ending but is no regular file. Opening one for reading normally
  // blocks until somebody writes, and nobody does here, so a restore that just opened it would
  // never leave the working step.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both files go through the same running app, so the second pass also shows that the first
  // failure left it fit for another try.
  for (const fs::path& file : {notABackup, fifo}) {
    SCOPED_TRACE(file.filename().string());
    RestoreModel& model = chosen(file);
    model.setTyped(QString::fromStdString(code.text()));
    model.restore();
    ASSERT_TRUE(eventually([&model] { return leftWorking(model); }));
    EXPECT_EQ(model.step(), RestoreStep::Failed);
    EXPECT_EQ(model.failure(), QStringLiteral("That file isn't a Ruvo backup."));
    EXPECT_FALSE(model.closed());
    EXPECT_EQ(stagingFolders(), 0);
    // The file is refused before the messenger is stopped, which is why trying again is still
    // possible.
    EXPECT_TRUE(running.isRunning());
    EXPECT_FALSE(model.escapeCloses());
    model.tryAgain();
    EXPECT_EQ(model.step(), RestoreStep::Choose);
    // The typed code goes with the failed attempt, so a new file starts with an empty field.
    EXPECT_TRUE(model.typed().isEmpty());
    model.cancel();
    ASSERT_EQ(session().sheet(), BackupSession::Sheet::None);
  }
}

TEST_F(RestoreModelTest, RestoreIsRefusedWithItsReasonOnceTheAppWasUsedMeanwhile) {
  Messenger& running = start();
  RestoreModel& model = chosen(archiveOfAnotherApp());
  model.setTyped(QString::fromStdString(code.text()));
  // The app was unused when the sheet opened and becomes used only now, after the file and the
  // code are in. The check made at opening is out of date, so restore() has to make it again.
  running.context.insert(Contact::create("Ana", Contact::State::connected, {}));
  running.context.save();
  model.restore();
  // Read right after the call: the refusal comes at once and the sheet never gets to the working
  // step.
  EXPECT_EQ(model.step(), RestoreStep::EnterCode);
  EXPECT_TRUE(model.refusedAtRestore());
  EXPECT_EQ(stagingFolders(), 0);
}

TEST_F(RestoreModelTest, ARestoredArchiveIsInstalledAndOnlyQuittingIsLeft) {
  start();
  const fs::path archive = archiveOfAnotherApp();
  RestoreModel& model = chosen(archive);
  EXPECT_EQ(model.fileName(), QStringLiteral("other.ruvobackup"));
  // Typed in lower case without dashes, so this also shows that the restore takes the code in that
  // form, and not only the check of the field.
  model.setTyped(QString::fromStdString(code.text()).toLower().remove(QLatin1Char('-')));
  model.restore();
  ASSERT_TRUE(eventually([&model] { return leftWorking(model); }));
  ASSERT_EQ(model.step(), RestoreStep::Done) << model.failure().toStdString();
  EXPECT_TRUE(model.closed());
  EXPECT_EQ(model.progress()->fraction(), 1.0);
  // The messenger is stopped but still held by the session: its data has been replaced underneath
  // it, so it is kept and not started again.
  EXPECT_FALSE(messenger().isRunning());
  EXPECT_TRUE(session().holdsMessenger());
  EXPECT_EQ(stagingFolders(), 0);
  const platform::SymmetricKey key = world.vault->storageKey();
  // The vault now gives the other installation's key, 32 bytes of 0x33, in place of this app's
  // own; the restored store can be read with no other.
  EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), Bytes(32, 0x33));
  EXPECT_FALSE(model.escapeCloses());
  // Cancelling does nothing any more. The sheet has to stay, since behind it is an app whose
  // messenger has stopped.
  model.cancel();
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::Restore);

  // Quitting is only counted in this test and the process goes on, so both buttons can be tried on
  // one sheet: the first keeps the archive, the second deletes it.
  model.quit();  // "Keep It and Quit"
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(fs::exists(archive));
  model.deleteBackupAndQuit();
  EXPECT_EQ(quits, 2);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(RestoreModelTest, AFailedInstallLeavesOnlyQuitAndItsStagingForTheNextStart) {
  // Something in the way of the files folder: the store is in place by then and the key
  // installed, so the next start finishes the restore from the staging folder.
  test::writeBytes(folder / "blocked", Bytes(1, 1));
  // Set ahead of start(), so the app runs with the blocked folder from the beginning.
  filesFolder = folder / "blocked" / "Files";
  start();
  RestoreModel& model = chosen(archiveOfAnotherApp());
  model.setTyped(QString::fromStdString(code.text()));
  model.restore();
  ASSERT_TRUE(eventually([&model] { return leftWorking(model); }));
  EXPECT_EQ(model.step(), RestoreStep::Failed);
  // Failed and closed together mark a failure past the point of return, unlike the refusals in the
  // other tests, which leave closed() false and the messenger running.
  EXPECT_TRUE(model.closed());
  EXPECT_FALSE(model.failure().isEmpty());
  // The one folder left is on purpose: the next start needs it to finish the restore, so clearing
  // it up here would lose the data.
  EXPECT_EQ(stagingFolders(), 1);
  // None of the three ways out may work now, neither trying again nor leaving the sheet. Quitting
  // is the only one left.
  model.tryAgain();
  model.cancel();
  model.close();
  EXPECT_EQ(model.step(), RestoreStep::Failed);
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::Restore);
  model.quit();
  EXPECT_EQ(quits, 1);
}

TEST_F(RestoreModelTest, ALockedKeyringIsRefusedWhileTheAppStillRuns) {
  Messenger& running = start();
  const fs::path archive = archiveOfAnotherApp();
  // Read while the keyring is still open, and kept for the last line, which shows that the restore
  // replaced it.
  const platform::SymmetricKey before = world.vault->storageKey();
  // Locked only after the app is up, so it is the restore that runs into it and not the launch.
  world.lockKeyring();
  RestoreModel& model = chosen(archive);
  model.setTyped(QString::fromStdString(code.text()));
  model.restore();
  ASSERT_TRUE(eventually([&model] { return leftWorking(model); }));
  EXPECT_EQ(model.step(), RestoreStep::Failed);
  EXPECT_EQ(model.failure(),
            QStringLiteral("Your keyring is locked. Unlock it, then restore again."));
  // The keyring is tried before anything is stopped or staged, so the app goes on as it was.
  EXPECT_FALSE(model.closed());
  EXPECT_TRUE(running.isRunning());
  EXPECT_EQ(stagingFolders(), 0);

  // Unlocked, the same sheet restores.
  world.unlockKeyring();
  model.tryAgain();
  ASSERT_EQ(model.step(), RestoreStep::Choose);
  // The steps of chosen() are repeated without its first one: that would present the sheet again,
  // and here the same sheet has to go on.
  dialogs.fileAnswers.push_back(QString::fromStdString(archive.string()));
  model.chooseFile();
  ASSERT_TRUE(eventually([&model] { return model.step() == RestoreStep::EnterCode; }));
  model.setTyped(QString::fromStdString(code.text()));
  model.restore();
  ASSERT_TRUE(eventually([&model] { return leftWorking(model); }));
  EXPECT_EQ(model.step(), RestoreStep::Done) << model.failure().toStdString();
  EXPECT_FALSE(world.vault->storageKey() == before);
}

}  // namespace
}  // namespace ruvo::test
