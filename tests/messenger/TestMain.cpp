#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>

// The messenger's tasks and signals come back through the event loop. The process runs as a test
// host with a runtime and data folder of its own, so files and open copies never reach the user's.
int main(int argc, char** argv) {
  char runtime[] = "/tmp/ruvo-messenger-tests.XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("XDG_DATA_HOME", (std::string(runtime) + "/data").c_str(), 1);
  ::setenv("XCTestConfigurationFilePath", "ruvo-messenger-tests", 1);
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    // The pool's threads end now, while OpenSSL can still free what it keeps per thread.
    QThreadPool::globalInstance()->waitForDone();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return status;
}
