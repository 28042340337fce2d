/*
 * Runs the coroutine versions of making, verifying and restoring a backup, and checks that
 * progress is reported on the main thread and that errors reach the awaiting caller with their own
 * type. The tests are ordinary functions, so a helper drives each task to its end and hands back
 * its result or its exception. Reports can arrive after the task has ended, so the event loop is
 * run on until the last one is in.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <exception>

#include "BackupTestSupport.hpp"
#include "backup/BackupTasks.hpp"

namespace ruvo {
namespace {

using Backup::Failure;
namespace fs = std::filesystem;

// Runs a task to its end and returns its result or rethrows its error. QCoro::waitFor itself never
// returns when the awaited coroutine throws, so the error is caught inside a wrapper.
template <typename Result>
Result finish(QCoro::Task<Result>&& task) {
  std::exception_ptr failure;
  std::optional<Result> result;
  // Kept in a named variable because the running coroutine reaches the captures through the lambda
  // object, which has to outlive it.
  auto wrapper = [&]() -> QCoro::Task<> {
    try {
      result.emplace(co_await task);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QCoro::Task<> running = wrapper();
  QCoro::waitFor(running);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

TEST(BackupTasks, WorkRunsOffTheMainThreadAndReportsOnIt) {
  test::TemporaryFolder temporary;
  test::BackupSource source(temporary / "data");
  source.addFile(test::blobName, 300'000);
  const RecoveryCode code = test::fixedCode();
  BackupProgress progress;
  std::vector<double> seen;
  // Starts true and can only turn false, so the check that more than one report was seen keeps it
  // from passing unused.
  bool onMainThread = true;
  QObject::connect(&progress, &BackupProgress::fractionChanged, [&] {
    seen.push_back(progress.fraction());
    onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
  });

  const fs::path archive = temporary / "saved.ruvobackup";
  const Backup::Digests digests =
      finish(Backup::makeInBackground(source.contents, code, archive, &progress));
  EXPECT_EQ(digests.size(), 21u);
  // Verifying yields no value, and finish() needs one to store, so the call is wrapped to return a
  // bool. The temporary lambda lives until the full expression ends, after finish() has waited.
  EXPECT_NO_THROW(finish([&]() -> QCoro::Task<bool> {
    co_await Backup::verifyInBackground(archive, code, digests);
    co_return true;
  }()));
  const Backup::Restored restored =
      finish(Backup::restoreInBackground(archive, code, temporary / "staging", &progress));
  EXPECT_TRUE(restored.vaultKey == source.vaultKey);
  // Each report is its own queued task; the last may still be on its way.
  const QDeadlineTimer deadline(10000);
  // Queued reports are delivered only while this thread processes events; the deadline turns a
  // lost report into a failure instead of a hang.
  while (progress.fraction() != 1.0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(progress.fraction(), 1.0);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_TRUE(onMainThread);
}

TEST(BackupTasks, TheOperationsOwnErrorsReachTheCaller) {
  test::TemporaryFolder temporary;
  test::BackupSource source(temporary / "data");
  const fs::path archive = temporary / "saved.ruvobackup";
  const Backup::Digests digests =
      finish(Backup::makeInBackground(source.contents, test::fixedCode(), archive, nullptr));
  EXPECT_BACKUP_FAILURE(finish([&]() -> QCoro::Task<bool> {
                          co_await Backup::verifyInBackground(archive, test::fixedCode(2), digests);
                          co_return true;
                        }()),
                        Failure::wrongCodeOrDamaged());
  EXPECT_BACKUP_FAILURE((void)finish(Backup::restoreInBackground(archive, test::fixedCode(2),
                                                                 temporary / "s", nullptr)),
                        Failure::wrongCodeOrDamaged());
  // The archive's parent folder does not exist. The file system's own error must come through
  // unchanged, not as a Failure.
  EXPECT_THROW((void)finish(Backup::makeInBackground(source.contents, test::fixedCode(),
                                                     temporary / "no folder" / "a", nullptr)),
               fs::filesystem_error);
}

}  // namespace
}  // namespace ruvo
