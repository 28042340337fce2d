// One process per data folder: the claim is exclusive between processes, ends with its holder
// however that ends, and is not inherited by children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/system/DataFolderLock.hpp"

namespace ruvo::test {
namespace {

using platform::DataFolderLock;

// Takes a folder; returns whether a fresh child process could take the folder's lock.
bool childCanLock(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      _exit(DataFolderLock::acquire(folder) ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not try";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DataFolderLock, OneProcessHoldsTheFolderUntilItLetsGoOrEnds) {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();

  std::optional<DataFolderLock> held = DataFolderLock::acquire(folder);
  ASSERT_TRUE(held);
  EXPECT_FALSE(childCanLock(folder));
  held.reset();
  EXPECT_TRUE(childCanLock(folder));

  // A holder killed without any clean-up frees the folder too.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = DataFolderLock::acquire(folder);
    const char byte = lock ? 1 : 0;
    (void)::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_FALSE(DataFolderLock::acquire(folder));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(DataFolderLock::acquire(folder));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(DataFolderLock, AProgramStartedByTheHolderDoesNotKeepTheFolder) {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  std::optional<DataFolderLock> held = DataFolderLock::acquire(folder);
  ASSERT_TRUE(held);
  // A child that runs another program (as Tor is run) and outlives the holder's claim. Until
  // its exec the child shares every descriptor; the pipe's write end closes with the exec.
  int exec[2];
  ASSERT_EQ(::pipe2(exec, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(exec[1]);
  char byte = 0;
  ASSERT_EQ(::read(exec[0], &byte, 1), 0) << "the program did not start";
  ::close(exec[0]);
  held.reset();
  EXPECT_TRUE(childCanLock(folder));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
}

TEST(DataFolderLock, AFolderThatCannotHoldTheLockFileIsAnError) {
  EXPECT_THROW(DataFolderLock::acquire("/nonexistent/ruvo-folder"), std::system_error);
}

}  // namespace
}  // namespace ruvo::test
