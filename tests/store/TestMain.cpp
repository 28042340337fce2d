#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

// The vault's suites need an event loop for timers, D-Bus and off-thread work.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // The pool's threads end now, while OpenSSL can still free what it keeps per thread; ended
  // after OpenSSL's own clean-up at exit, that would be reported as leaked.
  QThreadPool::globalInstance()->waitForDone();
  return status;
}
