#include "platform/PrivateFolder.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "platform/FolderModes.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, MakesMissingFoldersPrivateAndTightensTheFolderItself) {
  const ScopedUmask umask(022);
  QTemporaryDir scratch;
  const fs::path root = scratch.path().toStdString();
  const fs::path outer = root / "outer";
  fs::create_directory(outer);  // someone else's folder above: left as it is
  const fs::path folder = outer / "made" / "private";

  platform::makePrivateFolder(folder);
  EXPECT_EQ(permissionsOf(outer), 0755u);
  EXPECT_EQ(permissionsOf(outer / "made"), 0700u);
  EXPECT_EQ(permissionsOf(folder), 0700u);

  // Made by an earlier run under the umask, or with the group's bits on.
  for (const unsigned earlier : {0755u, 02775u, 0777u}) {
    SCOPED_TRACE(earlier);
    fs::permissions(folder, static_cast<fs::perms>(earlier), fs::perm_options::replace);
    platform::makePrivateFolder(folder);
    EXPECT_EQ(permissionsOf(folder), 0700u);
  }
  EXPECT_EQ(permissionsOf(outer / "made"), 0700u);
}

TEST(PrivateFolder, SomethingElseInTheWayFails) {
  QTemporaryDir scratch;
  const fs::path root = scratch.path().toStdString();
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink("missing", root / "dangling");
  for (const fs::path& path :
       {root / "file", root / "file" / "below", root / "dangling", fs::path()}) {
    SCOPED_TRACE(path);
    std::error_code error;
    platform::makePrivateFolder(path, error);
    EXPECT_TRUE(error);
    EXPECT_THROW(platform::makePrivateFolder(path), fs::filesystem_error);
  }
  EXPECT_TRUE(fs::is_regular_file(root / "file"));
}

}  // namespace
}  // namespace ruvo::test
