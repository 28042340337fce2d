#include "files/StagedFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "files/FileTransfer.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

// Takes a folder; returns the names of the files in it.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = FileTransfer::testRoot() /
             ("staged-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
};

TEST_F(StagedFileTest, BytesAppearUnderTheTargetOnlyOnceKeptWholeAndPrivate) {
  const fs::path target = folder / "a.blob";
  writeFileAtomically(target, Bytes{9});
  {
    StagedFile staged(target, 0600);
    staged.append(Bytes(70'000, 1));
    staged.append(Bytes{});
    staged.append(Bytes(3, 2));
    // Until kept, the target holds what it held, and the bytes wait under a temporary name that
    // the sweep of abandoned writes knows.
    EXPECT_EQ(readFileIfPresent(target), Bytes{9});
    const auto names = namesIn(folder);
    ASSERT_EQ(names.size(), 2u);
    const std::string temporary = names[0] == "a.blob" ? names[1] : names[0];
    EXPECT_EQ(temporaryTargetName(temporary), "a.blob");

    staged.keep();
    EXPECT_THROW(staged.keep(), fs::filesystem_error);
    EXPECT_THROW(staged.append(Bytes(1, 0)), fs::filesystem_error);
  }
  Bytes expected(70'000, 1);
  expected.insert(expected.end(), 3, 2);
  EXPECT_EQ(readFileIfPresent(target), expected);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"a.blob"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StagedFileTest, AFileDroppedOrFailingToKeepLeavesNothingBehind) {
  const fs::path target = folder / "b.blob";
  {
    StagedFile dropped(target, 0600);
    dropped.append(Bytes(10, 1));
  }
  EXPECT_TRUE(namesIn(folder).empty());

  // A folder with something in it where the file goes: the rename fails, and the temporary goes.
  fs::create_directories(target / "in the way");
  {
    StagedFile blocked(target, 0600);
    blocked.append(Bytes(10, 1));
    EXPECT_THROW(blocked.keep(), fs::filesystem_error);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"b.blob"});
  }
  EXPECT_TRUE(fs::is_directory(target));

  // No folder to put it in: nothing is made.
  EXPECT_THROW(StagedFile(folder / "missing" / "c.blob", 0600), fs::filesystem_error);
}

}  // namespace
}  // namespace ruvo
