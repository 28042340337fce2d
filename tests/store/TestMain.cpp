#include <gtest/gtest.h>

#include <QCoreApplication>

// The vault's suites need an event loop for timers, D-Bus and off-thread work.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
