#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

// The suite runs as a test host, so that the shared activity log is the enabled one.
int main(int argc, char** argv) {
  ::setenv("XCTestConfigurationFilePath", "ruvo-selftest-tests", 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
