#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>

// Each test runs in a process of its own (CTest), so each gets its own runtime folder: the open
// copies of one test never meet another's. The process also runs as a test host, so the files
// folder lies in a temporary folder, never in the user's data.
int main(int argc, char** argv) {
  char runtime[] = "/tmp/ruvo-files-tests.XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("XCTestConfigurationFilePath", "ruvo-files-tests", 1);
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
