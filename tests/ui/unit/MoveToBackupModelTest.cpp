// The move-to-backup sheet: what typed-back codes match, the archive's proposed name and the
// explain line, and the way through the steps with a real archive: cancelled panels, failures
// that delete what was written and start the messenger again, and "Cancel and Delete".
#include <sys/stat.h>

#include <QSignalSpy>
#include <fstream>

#include "backup/BackupFailure.hpp"
#include "backup/BackupOperations.hpp"
#include "messenger/AppSettings.hpp"
#include "ui/unit/BackupSheetsSupport.hpp"

namespace ruvo::test {
namespace {

using MoveStep = MoveToBackupModel::Step;

// Two helpers carry most tests: moveToConfirmedCode() leaves the sheet at the typed-back code with
// the right code in the field, and saveBackup() goes on from there until the sheet is ready or has
// failed.
class MoveToBackupModelTest : public BackupSheetsTest {};

TEST_F(MoveToBackupModelTest, OnlyTheShownCodeMatchesHoweverItIsTyped) {
  start();
  // All-zero bytes: the text is mostly zeros, which may be typed as the letter O.
  const RecoveryCode code(Bytes(16, 0));
  // Built directly and not through the session, so that the test chooses the code.
  MoveToBackupModel model(session(), code);
  const QString text = model.codeText();
  QString oneShort = text;
  oneShort.chop(1);
  // A well-formed code made from other bytes: it must be told apart by its value, not by its form.
  const QString other = QString::fromStdString(RecoveryCode(Bytes(16, 1)).text());
  struct Case {
    const char* what;
    QString typed;
    bool matches;
    bool mismatchShown;
  };
  // A mismatch is shown only once a whole code of 28 characters has been typed, so nobody is told
  // off halfway. Dashes don't count: 27 characters and three dashes are still too short.
  // Characters that no code has do count, so 28 of them are a mismatch and not an unfinished
  // entry.
  const Case cases[] = {
      {"as shown", text, true, false},
      {"lower case without dashes", text.toLower().remove(QLatin1Char('-')), true, false},
      {"spaces for dashes", QString(text).replace(QLatin1Char('-'), QLatin1Char(' ')), true, false},
      {"O for 0", QString(text).replace(QLatin1Char('0'), QLatin1Char('O')), true, false},
      {"27 characters", oneShort, false, false},
      {"27 characters and dashes", oneShort + QStringLiteral("---"), false, false},
      {"another valid code", other, false, true},
      {"one character changed", QString(text).replace(0, 1, QStringLiteral("1")), false, true},
      {"28 letters of another script", QString(28, QChar(0x0416)), false, true},
      {"nothing", QString(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model.setTyped(c.typed);
    EXPECT_EQ(model.matches(), c.matches);
    EXPECT_EQ(model.showMismatch(), c.mismatchShown);
  }
}

TEST_F(MoveToBackupModelTest, TheArchiveIsNamedByTheUtcDateAndTheExplainLineByTheRetention) {
  Messenger& running = start();
  EXPECT_EQ(MoveToBackupModel::proposedFileName(QDate(2025, 3, 14)),
            QStringLiteral("Ruvo Backup 2025-03-14.ruvobackup"));
  running.settings.setRetentionDays(7);
  // 00:30 on 14 March east of UTC is still the 13th in UTC.
  world.clock.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1741908600)));
  MoveToBackupModel& model = moveToConfirmedCode();
  EXPECT_EQ(model.retentionLine(),
            QStringLiteral("Restore within 7 days to receive messages sent to you meanwhile. "
                           "Relays delete them after that."));
  // An empty answer is a cancelled panel. It is queued before the panel opens, and the test then
  // looks only at what the panel was asked for.
  dialogs.fileAnswers.push_back(std::nullopt);
  model.chooseWhereToSave();
  ASSERT_TRUE(eventually([this] { return !dialogs.panels.empty(); }));
  pump();
  const DialogService::FilePanel& panel = dialogs.panels.back();
  EXPECT_EQ(panel.mode, DialogService::FilePanel::Mode::save);
  EXPECT_EQ(panel.suggestedName, QStringLiteral("Ruvo Backup 2025-03-13.ruvobackup"));
  EXPECT_EQ(panel.nameFilters, QStringList{QStringLiteral("Ruvo backup (*.ruvobackup)")});
}

TEST_F(MoveToBackupModelTest, ACancelledPanelChangesNothing) {
  Messenger& running = start();
  MoveToBackupModel& model = moveToConfirmedCode();
  const QString typed = model.typed();
  dialogs.fileAnswers.push_back(std::nullopt);
  model.chooseWhereToSave();
  ASSERT_TRUE(eventually([this] { return !dialogs.panels.empty(); }));
  // The panel is recorded before its answer is dealt with. This turn lets the answer reach the
  // model; without it the checks could pass before the cancel had any effect.
  pump();
  EXPECT_EQ(model.step(), MoveStep::ConfirmCode);
  EXPECT_EQ(model.typed(), typed);
  EXPECT_TRUE(running.isRunning());
  // Back keeps what was typed too.
  model.back();
  model.confirmCode();
  EXPECT_EQ(model.typed(), typed);
}

TEST_F(MoveToBackupModelTest, ACheckedBackupCanBeCancelledWhichDeletesItAndRestartsTheMessenger) {
  Messenger& running = start();
  const fs::path archive = folder / "Ruvo Backup.ruvobackup";
  MoveToBackupModel& model = saveBackup(archive);
  ASSERT_EQ(model.step(), MoveStep::Ready) << model.failure().toStdString();
  EXPECT_EQ(model.destinationPath(), QString::fromStdString(archive.string()));
  EXPECT_EQ(model.progress()->fraction(), 1.0);
  EXPECT_TRUE(fs::is_regular_file(archive));
  // A finished backup leaves the messenger stopped and held by the session; only leaving the sheet
  // by the call below hands it back here.
  EXPECT_FALSE(running.isRunning());
  EXPECT_TRUE(session().holdsMessenger());

  // Nothing is waited for: when the call returns, the archive is gone, the messenger runs and the
  // sheet is closed.
  model.cancelAndDeleteBackup();
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_TRUE(running.isRunning());
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  EXPECT_FALSE(session().holdsMessenger());
}

TEST_F(MoveToBackupModelTest, AFailedBackupLeavesNoArchiveOfItsOwnAndTheMessengerRunning) {
  Messenger& running = start();
  struct Case {
    const char* what;
    fs::path destination;
    // Run just before its own save, so the damage done for one case doesn't touch those before it.
    std::function<void()> before;
    QString failure;
  };
  const fs::path shard = app->startup().store()->folder() / "shard-03.box";
  // The order matters: the removed store file stays missing, so that case has to be the last. The
  // failure names the file at fault, once the archive itself and once the file of the store.
  const Case cases[] = {
      {"a folder that does not exist", folder / "gone" / "b.ruvobackup", [] {},
       QStringLiteral("No such file or directory (b.ruvobackup)")},
      // The archive was begun when the store file turned out missing.
      {"a store file gone", folder / "c.ruvobackup", [&] { fs::remove(shard); },
       QStringLiteral("No such file or directory (shard-03.box)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    MoveToBackupModel& model = saveBackup(c.destination);
    EXPECT_EQ(model.step(), MoveStep::Failed);
    EXPECT_EQ(model.failure(), c.failure);
    // The messenger must run again after each failure, also because the next case starts from a
    // running one.
    EXPECT_TRUE(running.isRunning());
    EXPECT_FALSE(session().holdsMessenger());
    EXPECT_FALSE(fs::exists(c.destination));
    // Does nothing once the backup has failed, so the sentence can't vanish by a stray key;
    // close() is the way out.
    model.cancel();
    EXPECT_EQ(session().sheet(), BackupSession::Sheet::MoveToBackup) << "Escape closed it";
    model.close();
    EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
  }
}

// A place the archive can't be kept at is refused before the messenger hands anything over: the
// sheet stays at the typed-back code with a sentence, and the code written down still counts.
// Erasing empties the data folder here, where the store lies.
TEST_F(MoveToBackupModelTest, APlaceTheArchiveCannotBeKeptAtIsRefusedAndTheCodeStays) {
  erasedFolders = {world.support};
  Messenger& running = start();
  const fs::path store = app->startup().store()->folder() / "state.box";
  ASSERT_TRUE(fs::exists(store));
  // Compared after each case: a save that opened the live store file for writing before refusing
  // would have changed its size.
  const auto storeSize = fs::file_size(store);
  const fs::path fifo = folder / "pipe.ruvobackup";
  // A plain open of a pipe for writing waits until someone reads from it, and nobody does here, so
  // the refusal has to come before such an open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder / "a folder.ruvobackup");
  // By its text this path lies outside the data folder. It is refused only if links are followed
  // before the folders are compared.
  fs::create_directory_symlink(world.support, folder / "linked");
  fs::create_symlink("/dev/full", folder / "device.ruvobackup");
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before any save looks at it.
  std::ofstream(folder / "older.ruvobackup") << "kept";
  const QString erased = QString::fromUtf8(Backup::Failure::erasedFolder().what());
  const QString noFile = QString::fromUtf8(Backup::Failure::cannotWriteThere().what());
  struct Case {
    const char* what;
    fs::path destination;
    QString refusal;
  };
  const Case cases[] = {
      // The panel asked about replacing the name as typed; the suffixed one is not replaced.
      {"a name whose suffixed file is there", folder / "older",
       QStringLiteral("older.ruvobackup is already there: choose another name.")},
      {"a pipe", fifo, noFile},
      {"a folder", folder / "a folder.ruvobackup", noFile},
      // A name without the suffix would get it; a device is reached through a link here.
      {"a device", folder / "device.ruvobackup", noFile},
      {"the live store file", store, erased},
      {"a new name in the data folder", world.support / "a.ruvobackup", erased},
      {"a folder linked into the data folder", folder / "linked" / "a.ruvobackup", erased},
  };
  // One model goes through all the cases, so each refusal must leave it fit for the next attempt.
  MoveToBackupModel& model = moveToConfirmedCode();
  const QString code = model.codeText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.fileAnswers.push_back(QString::fromStdString(c.destination.string()));
    model.chooseWhereToSave();
    ASSERT_TRUE(eventually([&model] { return !model.refusal().isEmpty(); }));
    EXPECT_EQ(model.refusal(), c.refusal);
    EXPECT_EQ(model.step(), MoveStep::ConfirmCode);
    EXPECT_EQ(model.codeText(), code);
    EXPECT_TRUE(model.matches());
    EXPECT_TRUE(running.isRunning());
    EXPECT_FALSE(session().holdsMessenger());
    // Two cases would write this same file, one by its direct path and one through the link.
    EXPECT_FALSE(fs::exists(world.support / "a.ruvobackup"));
    EXPECT_EQ(fs::file_size(store), storeSize);
    // Going back clears the refusal. Were it still there, the wait in the next round would end at
    // once on the old text.
    model.back();
    EXPECT_TRUE(model.refusal().isEmpty());
    model.confirmCode();
  }
  std::ifstream kept(folder / "older.ruvobackup");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  // The same code then saves where it may.
  dialogs.fileAnswers.push_back(QString::fromStdString((folder / "a.ruvobackup").string()));
  // After all the refusals the same model saves to a plain new file, with no new code to write
  // down.
  model.chooseWhereToSave();
  ASSERT_TRUE(eventually([&model] { return model.step() == MoveStep::Ready; }))
      << model.failure().toStdString();
  EXPECT_TRUE(model.refusal().isEmpty());
  EXPECT_EQ(model.codeText(), code);
}

// Files on their way keep the store from resting: that is said before the code is shown, so no
// code written down is lost to it; should a transfer begin after all, the save refuses likewise.
TEST_F(MoveToBackupModelTest, TransfersRunningAreRefusedBeforeTheCodeIsShownAndAtTheSave) {
  Messenger& running = start();
  const QString text = QString::fromUtf8(Messenger::transfersRunningText);
  const QUuid sealing = QUuid::createUuid();
  // An id in this set is enough to count as a running transfer; no file is really sent.
  running.attaching.insert(sealing);
  app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  MoveToBackupModel& model = *session().moveToBackup();
  const QString code = model.codeText();
  // Refused on the spot: the step and the sentence are there when the call returns, while the
  // refusal at the save below has to be waited for.
  model.showCode();
  EXPECT_EQ(model.step(), MoveStep::Explain);
  EXPECT_EQ(model.refusal(), text);
  running.attaching.erase(sealing);
  // Asked again once the transfer is over, the same call goes on and clears the sentence.
  model.showCode();
  EXPECT_EQ(model.step(), MoveStep::ShowCode);
  EXPECT_TRUE(model.refusal().isEmpty());

  model.confirmCode();
  model.setTyped(code);
  // The transfer begins only after the code was shown and typed back, which the first check can't
  // catch.
  running.attaching.insert(sealing);
  dialogs.fileAnswers.push_back(QString::fromStdString((folder / "a.ruvobackup").string()));
  model.chooseWhereToSave();
  ASSERT_TRUE(eventually([&model] { return !model.refusal().isEmpty(); }));
  EXPECT_EQ(model.refusal(), text);
  EXPECT_EQ(model.step(), MoveStep::ConfirmCode);
  EXPECT_EQ(model.codeText(), code);
  EXPECT_TRUE(running.isRunning());
  EXPECT_FALSE(fs::exists(folder / "a.ruvobackup"));
  running.attaching.erase(sealing);
}

TEST_F(MoveToBackupModelTest, EscapeClosesTheSheetOnlyBeforeTheDataIsHandedOver) {
  start();
  app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  // A QPointer turns null should the model be deleted with its sheet, and it is fetched anew after
  // each opening.
  QPointer<MoveToBackupModel> model = session().moveToBackup();
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Each opening starts at the explanation, so the steps are walked again: round 0 cancels
    // there, round 1 at the shown code and round 2 at the typed-back one.
    if (step >= 1) model->showCode();
    if (step >= 2) model->confirmCode();
    EXPECT_TRUE(model->escapeCloses());
    model->cancel();
    EXPECT_EQ(session().sheet(), BackupSession::Sheet::None);
    app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
    model = session().moveToBackup();
  }
  // The loop ends with a sheet open; it is closed so that the backup begins with one of its own.
  session().close();
  MoveToBackupModel& ready = saveBackup(folder / "a.ruvobackup");
  ASSERT_EQ(ready.step(), MoveStep::Ready);
  EXPECT_FALSE(ready.escapeCloses());
  // With a finished backup this changes nothing: the sheet stays, and so does its step.
  ready.cancel();
  EXPECT_EQ(session().sheet(), BackupSession::Sheet::MoveToBackup);
  EXPECT_EQ(ready.step(), MoveStep::Ready);
}

TEST_F(MoveToBackupModelTest, EveryOpeningHasANewCode) {
  start();
  app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  // Kept as a copy of the text, since the sheet it came from is closed before the comparison.
  const QString first = session().moveToBackup()->codeText();
  session().close();
  app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
  EXPECT_NE(session().moveToBackup()->codeText(), first);
  // Two texts that differ prove little if they aren't codes, so the first is also read back as
  // one.
  EXPECT_TRUE(RecoveryCode::fromText(first).has_value());
}

}  // namespace
}  // namespace ruvo::test
