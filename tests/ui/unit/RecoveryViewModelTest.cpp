// The recovery screen: its texts and ways out by problem, copying and showing the backup, and
// setting the old data aside for a fresh start (also when that fails).
#include <gtest/gtest.h>

#include <fstream>

#include "app/RecoveryViewModel.hpp"
#include "crypto/VaultError.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;

const QString unlockTitle = "Ruvo can't unlock your messages";
const QString openTitle = "Ruvo couldn't open your messages";

// Each test arranges a launch that fails and then builds the model on the Startup that resulted.
// The model is built from *startup, so it is made after the launch it is to describe. A second
// launch goes through the same pointer, so a test with several cases keeps each model inside its
// own round.
class RecoveryViewModelTest : public ::testing::Test {
 protected:
  // Fills `startup` through the world and checks that the launch is already settled on return, so
  // tests can read its problem at once without waiting.
  Startup& launch(const std::string& version = "1.0 (1)") {
    Startup& launched = world.launch(startup, version);
    EXPECT_FALSE(launched.isOpening());
    return launched;
  }
  void damageStore() {
    // The first launch creates the store; only then is there a shard to overwrite. The damage
    // shows at the next launch, which the caller makes with the version it needs.
    launch("1.0 (1)");
    std::ofstream(world.support / "Store" / "shard-03.box", std::ios::trunc) << "damaged";
  }
  // A store that exists and a key that does not: the storage key is missing from the keyring.
  void loseTheKey() {
    launch("1.0 (1)");
    // Only the key goes, the store files stay on disk. The caller must launch again to meet the
    // problem.
    world.keyring->remove({world.keyring->service(), VaultCore::plainAccount, true});
  }
  std::unique_ptr<RecoveryViewModel> model() {
    RecoveryViewModel::Actions actions;
    // The actions only record what they are handed, so a test can count and compare the calls.
    // They capture the fixture, so a model must not outlive it.
    actions.copy = [this](const QString& text) { copied.push_back(text); };
    actions.reveal = [this](const fs::path& item) { revealed.push_back(item); };
    actions.quit = [this] { ++quits; };
    return std::make_unique<RecoveryViewModel>(*startup, world.clock, std::move(actions));
  }
  std::vector<fs::path> setAsideFolders() const {
    std::vector<fs::path> folders;
    std::error_code ignored;
    // With the error code a missing "Set Aside" folder gives an empty range instead of an
    // exception. Tests that expect nothing set aside rely on this.
    for (const auto& entry : fs::directory_iterator(world.support / "Set Aside", ignored)) {
      folders.push_back(entry.path());
    }
    return folders;
  }

  // Declared before `startup`, so it is destroyed after it: the Startup is built from this world's
  // environment.
  AppWorld world;
  std::unique_ptr<Startup> startup;
  std::vector<QString> copied;
  std::vector<fs::path> revealed;
  int quits = 0;
};

// The cases run in order in one world, so what one leaves on disk or in the keyring is there for
// the next.
TEST_F(RecoveryViewModelTest, EachProblemHasItsTextsAndWaysOut) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString title;
    QString explanationStart;
    bool details;
    bool copy;
    bool showBackup;
    bool startFresh;
  };
  // The four flags at the end of a case are details, copy, show backup and start fresh. Both
  // database cases let the details be copied and neither offers a fresh start; the lost key is the
  // reverse. Details are shown for each real problem.
  const Case cases[] = {
      {"database, no backup",
       [this] {
         damageStore();
         launch("1.0 (1)");
       },
       openTitle, "This can happen if the database was saved by a newer version", true, true, false,
       false},
      {"database with a backup",
       [this] {
         damageStore();
         // The newer version makes the difference to the case above: 1.0 after 1.0 has no backup
         // to show, 2.0 after 1.0 has one.
         launch("2.0 (2)");
       },
       openTitle, "This can happen", true, true, true, false},
      {"storage key",
       [this] {
         loseTheKey();
         launch();
       },
       unlockTitle, "The key that unlocks your messages is kept in your keyring", true, false,
       false, true},
      // No keyring at all: a fresh start would set everything aside and help nothing.
      {"no keyring service",
       [this] {
         // Here the key is not removed; the read itself fails with notAvailable. That status has
         // to lead to another explanation than a missing key, and to no fresh start.
         world.keyring->fail(MemoryKeyring::Operation::read, "",
                             platform::keyringStatus::notAvailable);
         launch();
       },
       unlockTitle, "Ruvo needs a keyring", true, false, false, false},
      {"no problem (a retry under way)",
       [this] { startup = std::make_unique<Startup>(world.startupEnvironment()); }, openTitle,
       "This can happen", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keyring case scripts a read failure that would otherwise still be in force for the case
    // after it.
    world.keyring->clearFailures();
    c.arrange();
    auto recovery = model();
    EXPECT_EQ(recovery->title(), c.title);
    EXPECT_TRUE(recovery->explanation().startsWith(c.explanationStart))
        << recovery->explanation().toStdString();
    EXPECT_EQ(recovery->reassurance(),
              "Nothing has been deleted. Your messages are still on this computer, encrypted.");
    EXPECT_EQ(recovery->showsDetails(), c.details);
    EXPECT_EQ(recovery->details().isEmpty(), !c.details);
    EXPECT_EQ(recovery->canCopyDetails(), c.copy);
    EXPECT_EQ(recovery->canShowBackup(), c.showBackup);
    EXPECT_EQ(recovery->canStartFresh(), c.startFresh);
    // Buttons that are not shown do nothing.
    copied.clear();
    revealed.clear();
    recovery->copyDetails();
    recovery->showBackup();
    recovery->askToStartFresh();
    // A button that is shown calls its action exactly once, one that is hidden not at all.
    EXPECT_EQ(copied.size(), c.copy ? 1u : 0u);
    EXPECT_EQ(revealed.size(), c.showBackup ? 1u : 0u);
    EXPECT_EQ(recovery->confirmingFreshStart(), c.startFresh);
    recovery->quit();
  }
  // Quitting is open in each of the five cases, even without a problem, and the count is not reset
  // between them.
  EXPECT_EQ(quits, 5);
}

TEST_F(RecoveryViewModelTest, CopyDetailsAndShowBackupHandOverTheProblemsOwn) {
  damageStore();
  Startup& failed = launch("2.0 (2)");
  auto recovery = model();
  // Both are dereferenced below, so the test stops here if the launch gave no problem or no
  // backup.
  ASSERT_TRUE(failed.problem() && failed.problem()->backup);
  recovery->copyDetails();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied.front(), recovery->details());
  // A database problem's text reaches the clipboard unchanged, beginning with the version that
  // failed to open the store.
  EXPECT_EQ(copied.front().toStdString(), failed.problem()->text);
  EXPECT_TRUE(copied.front().startsWith("2.0 (2): "));
  recovery->showBackup();
  EXPECT_EQ(revealed, std::vector<fs::path>{*failed.problem()->backup});
}

// The vault's texts were written for another desktop: its words are said as this one says them.
TEST_F(RecoveryViewModelTest, TheVaultsTextIsShownInThisDesktopsWords) {
  loseTheKey();
  launch();
  auto recovery = model();
  // The problem keeps the vault's own wording; the model replaces the words when it is asked for
  // the details. This line makes sure the input really is the vault's text.
  ASSERT_EQ(startup->problem()->text, VaultError(VaultError::Case::keyMissing).errorDescription());
  EXPECT_EQ(recovery->details(), "Ruvo's storage key is missing from your keyring.");
  EXPECT_EQ(recovery->confirmationTitle(), "Start fresh without your old messages?");
  EXPECT_TRUE(recovery->confirmationMessage().contains("comes back to your keyring."));
}

TEST_F(RecoveryViewModelTest, CancellingTheFreshStartTouchesNothing) {
  loseTheKey();
  launch();
  auto recovery = model();
  recovery->askToStartFresh();
  ASSERT_TRUE(recovery->confirmingFreshStart());
  // Asking only raises the question. Data is moved by startFresh() alone, so lowering the flag is
  // the whole cancel.
  recovery->setConfirmingFreshStart(false);
  EXPECT_TRUE(fs::exists(world.support / "Store"));
  EXPECT_TRUE(setAsideFolders().empty());
  EXPECT_TRUE(startup->hasProblem());
}

TEST_F(RecoveryViewModelTest, AFreshStartSetsTheOldDataAsideAndOpensAnEmptyStore) {
  loseTheKey();
  launch();
  auto recovery = model();
  recovery->askToStartFresh();
  recovery->startFresh();
  EXPECT_FALSE(recovery->confirmingFreshStart());
  // The same Startup opens the new store, with no further launch by the test. The question is
  // already closed by then, the opening is checked through opened().
  ASSERT_TRUE(opened(*startup));
  EXPECT_TRUE(startup->hasMessenger()) << "no fresh store after the set-aside";
  EXPECT_FALSE(startup->hasProblem());
  // One fresh start makes one folder, and the store and the vault check file go into it together.
  ASSERT_EQ(setAsideFolders().size(), 1u);
  EXPECT_TRUE(fs::exists(setAsideFolders().front() / "Store" / "state.box"));
  EXPECT_TRUE(fs::exists(setAsideFolders().front() / "Ruvo-vault-check"));
  EXPECT_TRUE(recovery->error().isEmpty());
}

TEST_F(RecoveryViewModelTest, AFailedSetAsideShowsWhyAndCanBeTriedAgain) {
  loseTheKey();
  launch();
  // Something that is not a folder is in the way of "Set Aside".
  std::ofstream(world.support / "Set Aside") << "in the way";
  auto recovery = model();
  // A copy, so that the comparison after the failed attempt is with the problem as it was before.
  const Startup::Problem problem = *startup->problem();
  recovery->askToStartFresh();
  recovery->startFresh();
  EXPECT_FALSE(recovery->error().isEmpty());
  EXPECT_EQ(startup->problem(), problem);
  // The failure leaves the old store in its place and the fresh start still on offer, so trying
  // again loses nothing.
  EXPECT_TRUE(fs::exists(world.support / "Store" / "state.box"));
  EXPECT_TRUE(recovery->canStartFresh());

  fs::remove(world.support / "Set Aside");
  recovery->askToStartFresh();
  recovery->startFresh();
  ASSERT_TRUE(opened(*startup));
  EXPECT_TRUE(startup->hasMessenger());
  // The error of the first attempt stays even after the second one succeeds.
  EXPECT_FALSE(recovery->error().isEmpty()) << "the screen cleared its error";
}

}  // namespace
}  // namespace ruvo::test
