#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>

// Each test runs in a process of its own (CTest) with its own runtime folder, and the process runs
// as a test host, so nothing it makes, restores or erases touches the user's own folders.
int main(int argc, char** argv) {
  char runtime[] = "/tmp/ruvo-backup-tests.XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("XCTestConfigurationFilePath", "ruvo-backup-tests", 1);
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return status;
}
