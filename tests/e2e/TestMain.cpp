#include <gtest/gtest.h>

#include <QCoreApplication>

// The headless processes are driven through QProcess, which needs an application object.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
