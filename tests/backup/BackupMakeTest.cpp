/*
 * Makes backups of a small source folder in a temporary directory and checks the result from
 * outside: entry names and order, contents, digests, file mode, progress and the order of syncs.
 * The fixture's make() hands the source, a fixed code and a recording file system to Backup::make.
 * The tests then read the archive back with readAllEntries, or pass the returned digests to
 * Backup::verify. The recorder's log is shared by making and verifying, so a test that cares about
 * only one of them clears it in between. The last tests give both calls things that are not
 * regular files, or a source with parts missing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "BackupTestSupport.hpp"

namespace ruvo {
namespace {

using Backup::Failure;
namespace fs = std::filesystem;

// The system's file calls, with a log of the durability steps in the order they ran.
class RecordingFileSystem final : public Backup::FileSystem {
 public:
  // Logs before it calls the real sync, so a step that throws still stands in the log.
  void syncFile(const Backup::FileDescriptor& file) override {
    log.push_back("syncFile " + file.path().filename().string());
    FileSystem::syncFile(file);
  }
  void syncFolder(const fs::path& folder) override {
    // The whole path here, where the other two log just the file name: a test compares it with the
    // folder that holds the archive.
    log.push_back("syncFolder " + folder.string());
    FileSystem::syncFolder(folder);
  }
  void dropCachedPages(const fs::path& file) noexcept override {
    log.push_back("dropCachedPages " + file.filename().string());
    FileSystem::dropCachedPages(file);
  }
  std::vector<std::string> log;
};

class BackupMake : public ::testing::Test {
 protected:
  Backup::Digests make(const Backup::ProgressReport& report = {}) {
    return Backup::make(source.contents, code, archive, report, files);
  }

  // Declared first because source and archive take their paths from it; it is also destroyed last,
  // after what lives inside it.
  test::TemporaryFolder temporary;
  test::BackupSource source{temporary.path()};
  RecoveryCode code = test::fixedCode();
  fs::path archive = temporary / "saved.ruvobackup";
  RecordingFileSystem files;
};

TEST_F(BackupMake, AnAppWithoutFilesGivesTwentyEntriesInTheirOrder) {
  const Backup::Digests digests = make();
  // Three fixed entries and the store's 17 files; the name comparison below fails if either part
  // changes.
  EXPECT_EQ(digests.size(), 20u);
  const auto entries = test::readAllEntries(archive, code);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::vector<std::string> expected = {"manifest.json", "vault-key", "settings.plist"};
  for (const auto& name : EncryptedStore::fileNames()) expected.push_back("Store/" + name);
  EXPECT_EQ(names, expected);

  const auto manifest = Backup::Manifest::decode(entries[0].content);
  EXPECT_EQ(manifest.format, 1);
  EXPECT_EQ(manifest.appVersion, "2.0 (15)");
  EXPECT_EQ(entries[1].content, Bytes(32, 0x33));
  EXPECT_EQ(entries[2].content, source.contents.settings);
  EXPECT_EQ(entries[3].content, test::readBytes(source.contents.storeFolder / "shard-00.box"));
  for (const auto& entry : entries) {
    // A digest covers the entry's content alone, without the head that carries its name and size.
    EXPECT_EQ(digests.at(entry.name), platform::SHA256::hash(entry.content)) << entry.name;
  }
  EXPECT_NO_THROW(Backup::verify(archive, code, digests, files));
}

TEST_F(BackupMake, OnlyAllowedFilesGoInSortedByName) {
  // Added in the reverse of the expected order, so insertion order cannot pass for sorting. The
  // two names after these must be left out: 20 + 2 = 22 entries.
  source.addFile(test::partName, 70'000);
  source.addFile(test::blobName, 10);
  source.addFile("notes.txt", 5);
  source.addFile(test::blobName + ".tmp", 5);
  const Backup::Digests digests = make();
  EXPECT_EQ(digests.size(), 22u);
  const auto entries = test::readAllEntries(archive, code);
  ASSERT_EQ(entries.size(), 22u);
  // Upper-case hex sorts before lower-case: byte order, not the user's collation.
  EXPECT_EQ(entries[20].name, "Files/" + test::blobName);
  EXPECT_EQ(entries[21].name, "Files/" + test::partName);
  EXPECT_EQ(entries[21].content, test::readBytes(source.contents.filesFolder / test::partName));
  EXPECT_NO_THROW(Backup::verify(archive, code, digests, files));
}

TEST_F(BackupMake, AnExistingFileIsReplacedAndTheArchiveIsMadeDurable) {
  // Longer than the new archive and readable by others, so a leftover tail or a kept mode would
  // show below.
  test::writeBytes(archive, Bytes(500'000, 0xEE));
  fs::permissions(archive, fs::perms(0644));
  std::vector<double> reports;
  (void)make([&](double fraction) {
    reports.push_back(fraction);
    // Reports go into the same log as the syncs, which lets their order be compared.
    files.log.push_back("report " + std::to_string(fraction));
  });
  EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0600));
  EXPECT_LT(fs::file_size(archive), 500'000u);
  // The file, then its folder (which holds its name), then the last report.
  ASSERT_GE(files.log.size(), 3u);
  const std::vector<std::string> last(files.log.end() - 3, files.log.end());
  EXPECT_EQ(last, (std::vector<std::string>{"syncFile saved.ruvobackup",
                                            "syncFolder " + temporary.path().string(),
                                            "report " + std::to_string(1.0)}));
  // Exactly two syncs in the whole run, so none happened earlier than the final three lines.
  EXPECT_EQ(std::count_if(files.log.begin(), files.log.end(),
                          [](const std::string& line) { return line.starts_with("sync"); }),
            2);
}

TEST_F(BackupMake, ProgressStaysBelowOneUntilTheEnd) {
  source.addFile(test::blobName, 150'000);
  std::vector<double> reports;
  (void)make([&](double fraction) { reports.push_back(fraction); });
  // The total is the store's files and the blob, plus one unit held back until the archive is
  // finished. With 1,000 bytes of store files it would be 151,001, and the last report before 1.0
  // would be 151,000 / 151,001. Manifest, key and settings are not counted.
  std::uint64_t total = 1 + fs::file_size(source.contents.filesFolder / test::blobName);
  for (const auto& name : EncryptedStore::fileNames()) {
    total += fs::file_size(source.contents.storeFolder / name);
  }
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back(), 1.0);
  EXPECT_DOUBLE_EQ(reports[reports.size() - 2],
                   static_cast<double>(total - 1) / static_cast<double>(total));
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_TRUE(
      std::all_of(reports.begin(), reports.end() - 1, [](double f) { return f > 0 && f < 1; }));
}

TEST_F(BackupMake, VerifyReadsFromTheMediumAndComparesEveryEntry) {
  const Backup::Digests digests = make();
  // Drops the syncs logged by make(), so the log shows what verify does by itself: one cache drop
  // and no sync.
  files.log.clear();
  EXPECT_NO_THROW(Backup::verify(archive, code, digests, files));
  EXPECT_EQ(files.log, (std::vector<std::string>{"dropCachedPages saved.ruvobackup"}));

  EXPECT_BACKUP_FAILURE(Backup::verify(archive, test::fixedCode(0x22), digests, files),
                        Failure::wrongCodeOrDamaged());
  // The archive is intact here, but holds an entry the digests don't list. That must fail too, not
  // just a digest that differs.
  Backup::Digests lacking = digests;
  lacking.erase("Store/state.box");
  EXPECT_BACKUP_FAILURE(Backup::verify(archive, code, lacking, files),
                        Failure::verificationFailed());
  Backup::Digests changed = digests;
  // One flipped bit in one digest is enough.
  changed["vault-key"][0] ^= 1;
  EXPECT_BACKUP_FAILURE(Backup::verify(archive, code, changed, files),
                        Failure::verificationFailed());
}

// What is no file cannot take an archive: the check before the messenger hands over its data
// and the writing itself both say so, and neither writes into it.
TEST_F(BackupMake, PlacesThatAreNoFileAreRefusedAsSuch) {
  // Opening a fifo normally waits for the other end, so code that opened it that way would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo((temporary / "fifo").c_str(), 0600), 0);
  fs::create_directory(temporary / "folder");
  fs::create_symlink(temporary / "folder", temporary / "link to a folder");
  // /dev/null and /dev/zero accept writes, while /dev/full fails them with "no space"; the same
  // answer for all three means the kind of file decides, not a failed write.
  for (const fs::path& place :
       {temporary / "fifo", temporary / "folder", temporary / "link to a folder",
        fs::path("/dev/zero"), fs::path("/dev/full"), fs::path("/dev/null")}) {
    SCOPED_TRACE(place);
    EXPECT_BACKUP_FAILURE(Backup::checkDestination(place, {}), Failure::cannotWriteThere());
    EXPECT_BACKUP_FAILURE(Backup::make(source.contents, code, place, {}, files),
                          Failure::cannotWriteThere());
  }
  EXPECT_TRUE(fs::is_empty(temporary / "folder"));
  test::writeBytes(archive, Bytes(3, 1));
  // One place holds a file already and the other has none yet; both are accepted.
  for (const fs::path& place : {archive, temporary / "new.ruvobackup"}) {
    EXPECT_NO_THROW(Backup::checkDestination(place, {})) << place;
  }
}

TEST_F(BackupMake, MissingStoreFilesAndSpecialFilesFail) {
  ASSERT_EQ(::mkfifo((temporary / "fifo").c_str(), 0600), 0);
  EXPECT_BACKUP_FAILURE(Backup::verify(temporary / "fifo", code, {}, files), Failure::notABackup());
  // Verify may refuse the fifo before or after dropping cached pages; either way it must not have
  // synced anything.
  EXPECT_TRUE(files.log.empty() || files.log.back().starts_with("dropCachedPages"));

  fs::remove(source.contents.storeFolder / "shard-07.box");
  // A missing store file comes out as the file system's own error, not as a Backup::Failure, and
  // no shorter archive is accepted in its place.
  EXPECT_THROW(make(), fs::filesystem_error);
  // The files folder is optional: a missing one just holds nothing.
  test::writeBytes(source.contents.storeFolder / "shard-07.box", Bytes(10, 1));
  source.contents.filesFolder = temporary / "no such folder";
  // Same count as with an empty files folder. The ten arbitrary bytes put back as shard-07 are
  // enough, so making a backup doesn't depend on a store file's content being valid.
  EXPECT_EQ(make().size(), 20u);
}

}  // namespace
}  // namespace ruvo
