#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/RuvoApp.hpp"
#include "backup/ui/BackupSession.hpp"
#include "backup/ui/EraseModel.hpp"
#include "backup/ui/MoveToBackupModel.hpp"
#include "backup/ui/RestoreModel.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {

namespace fs = std::filesystem;

// The whole app over a scratch world (memory keyring, virtual clock, in-process relays) with its
// backup session: file panels answered by script, erasing limited to the vault, the settings and
// the folders a test names, and quitting counted instead of ending the process. `startUnlocked`
// wires lock and unlock to the messenger as the main window does.
class BackupSheetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files folder's parent is there, as the app's data folder is; the folder itself not yet.
    fs::remove_all(FileTransfer::filesDirectory());
    fs::create_directories(FileTransfer::filesDirectory().parent_path());
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(FileTransfer::filesDirectory());
  }

  // Takes whether the storage key is protected by the passphrase "pw"; launches the app, unlocks
  // it and starts the messenger once the chats would show.
  Messenger& start(bool passphrase = false) {
    if (passphrase) world.protectWithPassphrase();
    RuvoApp::Environment environment = world.appEnvironment();
    environment.backup.applicationSupport = world.support;
    environment.backup.filesFolder = filesFolder;
    environment.backup.vault = world.vault.get();
    environment.backup.erase.vault = world.vault.get();
    environment.backup.erase.folders = erasedFolders;
    environment.backup.quit = [this] { ++quits; };
    app = std::make_unique<RuvoApp>(std::move(environment));
    app->context().setDialogs(dialogs);
    if (passphrase) {
      // As the lock screen and then the waiting view do.
      app->appLock().unlockWithPassphrase("pw");
      app->startup().open();
    }
    EXPECT_TRUE(eventually([this] { return app->startup().hasMessenger(); }));
    Messenger& started = *app->startup().messenger();
    started.settings.setHasChosenPrivacy(true);
    app->startMainWindow();
    EXPECT_TRUE(eventually([&started] { return started.isRunning(); }));
    return started;
  }

  BackupSession& session() { return app->backupSession(); }
  Messenger& messenger() { return *app->startup().messenger(); }
  void lock() { app->appLock().lock(); }
  void unlock() { app->appLock().unlockWithPassphrase("pw"); }

  // Takes nothing; presents the move sheet and takes it to the typed-back code.
  MoveToBackupModel& moveToConfirmedCode() {
    app->router().showBackupSheet(Router::BackupSheet::MoveToBackup);
    MoveToBackupModel& model = *session().moveToBackup();
    model.showCode();
    model.confirmCode();
    model.setTyped(model.codeText().toLower().remove(QLatin1Char('-')));
    return model;
  }
  // Takes the archive's path; saves there and waits until the sheet leaves working.
  MoveToBackupModel& saveBackup(const fs::path& archive) {
    MoveToBackupModel& model = moveToConfirmedCode();
    dialogs.fileAnswers.push_back(QString::fromStdString(archive.string()));
    model.chooseWhereToSave();
    EXPECT_TRUE(eventually([&model] {
      return model.step() != MoveToBackupModel::Step::ConfirmCode &&
             model.step() != MoveToBackupModel::Step::Working;
    }));
    return model;
  }

  // The staging folders a restore left in the app's data folder.
  int stagingFolders() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(world.support)) {
      if (entry.path().filename().string().rfind(".restore-", 0) == 0) ++count;
    }
    return count;
  }

  AppWorld world;
  QTemporaryDir scratch;
  fs::path folder = fs::path(scratch.path().toStdString());
  fs::path filesFolder = FileTransfer::filesDirectory();
  ScriptedDialogs dialogs;
  // The folders "Erase and Quit" empties (none unless a test says).
  std::vector<fs::path> erasedFolders;
  std::unique_ptr<RuvoApp> app;
  int quits = 0;
};

}  // namespace ruvo::test
