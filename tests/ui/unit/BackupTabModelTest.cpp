// The backup tab: restoring only into an unused app (asked again after every save and every
// change of the files folder), and moving or erasing only once the owner is confirmed, by asking
// the app for the sheet.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "files/FileTransfer.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/Contact.hpp"
#include "ui/settings/BackupTabModel.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using OwnerAction = ConfirmOwnerModel::Action;
using Sheet = Router::BackupSheet;

class BackupTabModelTest : public MessengerFixture {
 protected:
  void SetUp() override {
    MessengerFixture::SetUp();
    folder = FileTransfer::filesDirectory();
    fs::remove_all(folder);
    model = std::make_unique<BackupTabModel>(*messenger, router, folder);
    sheets = std::make_unique<QSignalSpy>(&router, &Router::backupSheetRequested);
  }
  void TearDown() override {
    model.reset();
    fs::remove_all(folder);
    MessengerFixture::TearDown();
  }
  std::vector<Sheet> asked() const {
    std::vector<Sheet> result;
    for (const QList<QVariant>& call : *sheets) result.push_back(call.at(0).value<Sheet>());
    return result;
  }

  Router router;
  fs::path folder;
  std::unique_ptr<BackupTabModel> model;
  std::unique_ptr<QSignalSpy> sheets;
};

TEST_F(BackupTabModelTest, RestoreOnlyIntoAnUnusedAppAskedAgainAfterEachChange) {
  const QString unused = "Bring back chats from a Ruvo backup.";
  const QString used = "Only possible in a Ruvo that hasn't been used yet.";
  EXPECT_FALSE(model->hasBeenUsed());
  EXPECT_EQ(model->restoreText(), unused);
  EXPECT_TRUE(model->restoreEnabled());

  // One stored file and nothing else: used. The folder did not exist when the tab opened.
  fs::create_directories(folder);
  std::ofstream(folder / "blob") << "x";
  ASSERT_TRUE(eventually([&] { return model->hasBeenUsed(); })) << "the new file went unseen";
  EXPECT_EQ(model->restoreText(), used);
  EXPECT_FALSE(model->restoreEnabled());
  model->restore();
  EXPECT_TRUE(asked().empty()) << "the restore sheet was asked for in a used app";

  fs::remove(folder / "blob");
  ASSERT_TRUE(eventually([&] { return !model->hasBeenUsed(); }));

  // A contact, an unanswered invitation included, makes the app used after its save.
  context().insert(Contact::create("Ann", Contact::State::invited, {}));
  context().save();
  ASSERT_TRUE(eventually([&] { return model->hasBeenUsed(); }));
}

TEST_F(BackupTabModelTest, RestoreAsksForItsSheetWithoutConfirmation) {
  model->restore();
  EXPECT_EQ(asked(), std::vector<Sheet>{Sheet::Restore});
  EXPECT_FALSE(model->confirming());
}

TEST_F(BackupTabModelTest, MovingAndErasingWaitForTheOwner) {
  struct Case {
    void (BackupTabModel::*ask)();
    OwnerAction action;
    Sheet sheet;
  };
  for (const Case& c :
       {Case{&BackupTabModel::askToMove, OwnerAction::MoveToBackup, Sheet::MoveToBackup},
        Case{&BackupTabModel::askToErase, OwnerAction::EraseEverything, Sheet::Erase}}) {
    sheets->clear();
    (model.get()->*c.ask)();
    EXPECT_TRUE(model->confirming());
    EXPECT_EQ(model->confirmAction(), c.action);
    // A cancelled confirmation opens nothing.
    model->confirmationClosed();
    EXPECT_FALSE(model->confirming());
    EXPECT_TRUE(asked().empty());

    (model.get()->*c.ask)();
    model->confirmationClosed();
    model->ownerConfirmed(c.action);
    EXPECT_EQ(asked(), std::vector<Sheet>{c.sheet});
  }
  // The security tab's actions open nothing here.
  sheets->clear();
  model->ownerConfirmed(OwnerAction::TurnOffLock);
  model->ownerConfirmed(OwnerAction::ChangePassphrase);
  EXPECT_TRUE(asked().empty());
}

}  // namespace
}  // namespace ruvo::test
