// Erasing everything the app keeps, in folders of its own under scratch XDG locations, with the
// vault's items in a keyring in memory.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "backup/ArchiveTestSupport.hpp"
#include "backup/BackupOperations.hpp"
#include "backup/EraseTestSupport.hpp"
#include "files/RunTask.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::test {
namespace {

using Operation = MemoryKeyring::Operation;

// Takes away from this thread what lets root read and change any file, so that permission bits
// hold as they do for a user; gives it back when it goes. Erasing runs on the calling thread.
class WithoutFileOverride {
 public:
  // Clears the bits only in the effective set. The permitted set stays as it was, which is what
  // allows the destructor to raise them again.
  WithoutFileOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    // Version 3 of the interface spreads 64 capability bits over two 32-bit words, so both calls
    // need an array of two.
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof(reduced));
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // The index picks the word and the mask the bit in it: CAP_FOWNER is 3, so it is word 0,
      // mask 8.
      reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutFileOverride() { ::syscall(SYS_capset, &header_, saved_); }
  // A copy would give the rights back when it goes, while the original still counts on their
  // absence.
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  // A pid of 0 means the calling thread, so other threads keep their rights.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// With the vault's items in a keyring in memory.
class EraseTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    // Created before makeVault(), which builds the vault on it.
    keyring = std::make_shared<MemoryKeyring>();
    makeVault(keyring);
  }

  // Fills every folder and gives the vault all three items.
  void fillInstallation() {
    // Called for its effect: asking for the key makes the vault store its plain item. The other
    // two items are put in directly with made-up bytes.
    vault->storageKey();
    keyring->put(VaultCore::passphraseAccount, Bytes(81, 1));
    keyring->put(VaultCore::biometricAccount, Bytes(32, 2));
    fillFolders();
  }

  std::shared_ptr<MemoryKeyring> keyring;
};

TEST_F(EraseTest, TheAppsFoldersAreTheDataCacheConfigAndRuntimeFolders) {
  EXPECT_EQ(Erase::appDataFolders(),
            (std::vector<fs::path>{appData(), cache(), config(), runtime()}));
}

TEST_F(EraseTest, EverythingGoesAndTheFoldersStay) {
  fillInstallation();
  // Beside the app's folders: not the app's.
  writeFile(root() / "data" / "Ruvo" / "Other" / "keep");
  // Both files lie next to or above the data folder, so they would vanish if erasing started one
  // level too high.
  writeFile(root() / "data" / "keep");

  const Erase::Report report = Erase::eraseAllData(targets());
  EXPECT_TRUE(report.complete()) << report.summary();
  EXPECT_EQ(report.summary(), "");
  for (const fs::path& folder : {appData(), cache(), config(), runtime()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{}) << folder;
  }
  EXPECT_EQ(keyring->itemCount(), 0u);
  EXPECT_TRUE(defaults->entries().empty());
  // Read anew from the standard location, so settings that were cleared only in memory would show
  // up here.
  EXPECT_TRUE(UserDefaults(UserDefaults::standardFile()).entries().empty());
  EXPECT_FALSE(fs::exists(UserDefaults::standardFile()));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(fs::exists(root() / "data" / "Ruvo" / "Other" / "keep"));
  EXPECT_TRUE(fs::exists(root() / "data" / "keep"));
  // The vault hands out no key for the rest of the process.
  EXPECT_THROW(vault->storageKey(), VaultError);
}

TEST_F(EraseTest, AMachineWhereTheAppNeverRanIsErasedWithoutComplaint) {
  // Nothing was filled in, so the folders are missing. That counts as complete, and erasing must
  // not create them.
  const Erase::Report report = Erase::eraseAllData(targets());
  EXPECT_TRUE(report.complete()) << report.summary();
  EXPECT_FALSE(fs::exists(appData()));
  EXPECT_FALSE(fs::exists(UserDefaults::standardFile()));
  EXPECT_EQ(closed, 1);
}

TEST_F(EraseTest, WhatCannotBeRemovedStopsNothingElseAndIsReported) {
  fillInstallation();
  writeFile(appData() / "Files" / "Locked" / "B.blob");
  writeFile(appData() / "Files" / "Z.blob");
  // With no permissions the folder cannot be listed, so B.blob inside it cannot be reached or
  // removed. Z.blob beside it shows that the rest of Files is still cleared.
  fs::permissions(appData() / "Files" / "Locked", fs::perms::none, fs::perm_options::replace);
  keyring->fail(Operation::remove, VaultCore::biometricAccount,
                platform::keyringStatus::interactionNotAllowed);

  Erase::Report report;
  {
    // The inner scope ends right after the erase, so the checks and the clean-up run with the
    // thread's usual rights.
    WithoutFileOverride asAUser;
    report = Erase::eraseAllData(targets());
  }
  // Only the folder that blocked the erase is named. B.blob could not be seen, and the parent
  // Files, which stays just because Locked is in it, is not reported.
  EXPECT_EQ(report.itemsLeft, std::vector<fs::path>{appData() / "Files" / "Locked"});
  EXPECT_EQ(report.keyringItemsLeft, std::vector<std::string>{"vault-key-biometric"});
  EXPECT_EQ(report.summary(), "Could not erase the keyring items vault-key-biometric; " +
                                  (appData() / "Files" / "Locked").string() + ".");
  EXPECT_EQ(namesIn(appData()), std::vector<std::string>{"Files"});
  EXPECT_EQ(namesIn(appData() / "Files"), std::vector<std::string>{"Locked"});
  for (const fs::path& folder : {cache(), config(), runtime()}) {
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{}) << folder;
  }
  EXPECT_TRUE(defaults->entries().empty());
  EXPECT_EQ(closed, 1);
}

TEST_F(EraseTest, OnlyTheAppsOwnFoldersMayBeEmptied) {
  const fs::path run = "/run/user/1000/ruvo";
  // A folder passes if it is absolute and ends in Ruvo/Ruvo with the same case, or if it is the
  // given runtime folder. Paths are judged after dots are resolved: "Ruvo/Ruvo/.." means
  // "share/Ruvo" and is refused, while a trailing slash or "/." changes nothing.
  const struct {
    fs::path folder;
    bool allowed;
  } cases[] = {
      {"/home/u/.local/share/Ruvo/Ruvo", true},
      {"/home/u/.local/share/Ruvo/Ruvo/", true},
      {"/home/u/.local/share/Ruvo/Ruvo/.", true},
      {"/run/user/1000/ruvo", true},
      {"/run/user/1000/ruvo/", true},
      {"/home/u/.local/share", false},
      {"/home/u/.local/share/Ruvo", false},
      {"/home/u/.local/share/Ruvo/Ruvo/..", false},
      {"/home/u/.local/share/Ruvo/Ruvo/Store", false},
      {"/home/u/.local/share/ruvo/ruvo", false},
      {"/Ruvo", false},
      {"/", false},
      {"", false},
      {"share/Ruvo/Ruvo", false},
      {"/run/user/1000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Erase::mayEmpty(c.folder, run), c.allowed) << c.folder;
  }
  // Qt falls back on the program's name when the names are missing: nothing is the app's then.
  QCoreApplication::setOrganizationName("");
  EXPECT_FALSE(Erase::mayEmpty("/home/u/.local/share/Ruvo/Ruvo", run));
  // The runtime folder is compared with the path passed in, so it does not depend on the
  // application's names.
  EXPECT_TRUE(Erase::mayEmpty(run, run));
}

TEST_F(EraseTest, AFolderThatIsNotTheAppsIsLeftAlone) {
  writeFile(root() / "data" / "keep");
  writeFile(appData() / "Store" / "state.box");
  Erase::Targets bare = targets();
  // The foreign folder comes first, to show that it is skipped without stopping the next one and
  // without making the report incomplete.
  bare.folders = {root() / "data", appData()};
  EXPECT_TRUE(Erase::eraseAllData(bare).complete());
  EXPECT_EQ(namesIn(root() / "data"), (std::vector<std::string>{"Ruvo", "keep"}));
  EXPECT_EQ(namesIn(appData()), std::vector<std::string>{});
}

// A backup saved where erasing empties would be deleted by the erase that follows it, or would
// overwrite the store it is read from: every way of naming such a place is recognised, and only
// those.
TEST_F(EraseTest, PlacesErasingWouldEmptyAreKnownByTheirRealPaths) {
  fillInstallation();
  const fs::path documents = root() / "Documents";
  fs::create_directories(documents);
  fs::create_directory_symlink(appData(), root() / "linked data");
  // A relative target is resolved from the folder that holds the link, here root().
  fs::create_directory_symlink("data/Ruvo/Ruvo", root() / "relative link");
  fs::create_symlink(appData() / "Store" / "state.box", documents / "store.ruvobackup");
  // The target does not exist yet, but writing through the link would create it inside the data
  // folder, so the place counts as erased.
  fs::create_symlink(appData() / "not yet", documents / "dangling.ruvobackup");
  // Resolved from Documents this is "linked data/later" under root(), and the second link turns
  // that into "later" in the data folder.
  fs::create_symlink("../linked data/later", documents / "through two links.ruvobackup");
  fs::create_directory_symlink(documents, appData() / "out");
  // Places need not exist: "Not Yet" is never created. "Ruvo2" catches a comparison of plain text,
  // since its path begins with the data folder's path. "Store/../.." climbs out to data/Ruvo and
  // is therefore not erased.
  const struct {
    fs::path place;
    bool erased;
  } cases[] = {
      {appData(), true},
      {appData() / "Store" / "state.box", true},
      {appData() / "new.ruvobackup", true},
      {appData() / "Not Yet" / "a.ruvobackup", true},
      {cache() / "a.ruvobackup", true},
      {config() / "a.ruvobackup", true},
      {runtime() / "a.ruvobackup", true},
      {root() / "linked data" / "a.ruvobackup", true},
      {root() / "linked data" / "Store" / "state.box", true},
      {root() / "relative link" / "a.ruvobackup", true},
      {documents / "store.ruvobackup", true},
      {documents / "dangling.ruvobackup", true},
      {documents / "through two links.ruvobackup", true},
      {documents / ".." / "data" / "Ruvo" / "Ruvo" / "a.ruvobackup", true},
      {documents / "a.ruvobackup", false},
      // Erasing removes the link, not what it leads to.
      {appData() / "out" / "a.ruvobackup", false},
      {appData() / "Store" / ".." / ".." / "a.ruvobackup", false},
      {root() / "data" / "Ruvo" / "Ruvo2" / "a.ruvobackup", false},
      {root() / "data" / "Ruvo" / "Other" / "a.ruvobackup", false},
      {root() / "data" / "a.ruvobackup", false},
  };
  const std::vector<fs::path> folders = Erase::appDataFolders();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_EQ(Erase::wouldErase(c.place, folders), c.erased);
    // The check made before saving must agree with wouldErase() in both directions: it refuses
    // such a place and accepts the others.
    if (c.erased) {
      EXPECT_BACKUP_FAILURE(Backup::checkDestination(c.place, folders),
                            Backup::Failure::erasedFolder());
    } else {
      EXPECT_NO_THROW(Backup::checkDestination(c.place, folders));
    }
  }
  EXPECT_FALSE(Erase::wouldErase(documents / "a.ruvobackup", {}));
}

// The messenger's Tor over fake functions that note what the data folder held when Tor ended.
class EraseEverythingTest : public EraseTest {
 protected:
  void SetUp() override {
    EraseTest::SetUp();
    // Installed before the messenger is made and withdrawn in TearDown only after it is gone.
    StorageKey::install([] { return platform::SymmetricKey(Bytes(32, 7)); });
    Messenger::Environment env = rig.environment();
    // The fake fills in the functions first, and the two stop functions are then replaced. In the
    // other order the fake could overwrite the recorders.
    tor.install(env, root() / "tor");
    // Records whether Tor's state file still existed at the moment of stopping, which shows on
    // which side of the erase the stop fell.
    env.tor.functions.torStop = [this] {
      stops.push_back(std::string("tor_stop ") +
                      (fs::exists(appData() / "Tor" / "state") ? "with data" : "after the erase"));
      return std::int32_t{0};
    };
    env.tor.functions.ptStop = [this] {
      stops.push_back("pt_stop");
      return std::int32_t{0};
    };
    messenger = rig.make(nullptr, std::move(env));
  }
  void TearDown() override {
    // Goes first because its stop functions write to this fixture's members.
    messenger.reset();
    StorageKey::install({});
    EraseTest::TearDown();
  }

  MessengerRig rig;
  FakeTor tor;
  std::vector<std::string> stops;
  std::unique_ptr<Messenger> messenger;
};

TEST_F(EraseEverythingTest, TheMessengerAndTorEndBeforeTheFoldersAreEmptied) {
  fillInstallation();
  messenger->start();
  messenger->tor->start();
  // Without a running Tor the recorded stops below would say nothing about the order.
  ASSERT_EQ(tor.starts, 1);

  const Erase::Outcome outcome = testing::runTask(
      Erase::eraseEverything(*messenger, nullptr, targets(), nullptr, std::chrono::seconds(0)));
  EXPECT_EQ(outcome.refusal, "");
  EXPECT_TRUE(outcome.report.complete()) << outcome.report.summary();
  // One comparison checks two rules: Tor stops while its data is still there, and the pluggable
  // transport stops after Tor.
  EXPECT_EQ(stops, (std::vector<std::string>{"tor_stop with data", "pt_stop"}));
  EXPECT_FALSE(messenger->isRunning());
  EXPECT_EQ(namesIn(appData()), std::vector<std::string>{});
  EXPECT_EQ(keyring->itemCount(), 0u);
}

TEST_F(EraseEverythingTest, AKeyringOutOfReachRefusesBeforeAnythingIsErased) {
  fillInstallation();
  messenger->start();
  const std::size_t items = keyring->itemCount();
  // Taken before the attempt, to compare with what a refused erase leaves behind.
  const auto before = namesIn(appData());
  // A locked collection cannot even say whether an item is there.
  keyring->fail(Operation::read, "", platform::keyringStatus::interactionNotAllowed);

  const Erase::Outcome outcome = testing::runTask(
      Erase::eraseEverything(*messenger, nullptr, targets(), nullptr, std::chrono::seconds(0)));
  EXPECT_EQ(outcome.refusal, "Unlock your keyring first");
  EXPECT_TRUE(messenger->isRunning());
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(keyring->itemCount(), items);
  EXPECT_EQ(namesIn(appData()), before);
  EXPECT_EQ(defaults->string("displayName"), "Ada");
  EXPECT_EQ(closed, 0);
}

// Set in the child before it quits: an exit handler that leaves a trace if it runs.
const char* handlerTrace = nullptr;

TEST(QuitNow, EndsWithStatusZeroWithoutExitHandlersAfterWritingStandardOutput) {
  QTemporaryDir folder;
  const std::string trace = (fs::path(folder.path().toStdString()) / "handler-ran").string();
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    handlerTrace = trace.c_str();
    // std::atexit takes a plain function, so the lambda cannot capture the path and reads it from
    // the global.
    std::atexit([] { ::close(::open(handlerTrace, O_CREAT | O_WRONLY, 0600)); });
    // The text is still in the buffer when quitNow() is called. Ending the process without
    // flushing would lose it, so quitNow() has to write it out although it skips the exit
    // handlers.
    std::fputs("{\"ok\":true}", stdout);  // buffered: a pipe is not a terminal
    Erase::quitNow();
  }
  ::close(output[1]);
  std::string written;
  char buffer[64];
  // The read returns 0 only when no write end is open any more, which is why the parent closed its
  // own copy above. The loop then ends when the child does.
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof(buffer))) > 0;)
    written.append(buffer, static_cast<std::size_t>(n));
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal end, so a child killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(written, "{\"ok\":true}");
  // The handler would have created this file, so its absence shows that the handler did not run.
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
}  // namespace ruvo::test
