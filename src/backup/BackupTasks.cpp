/*
 * Runs make, verify and restore on a pool thread and brings the value or the exception back to the
 * awaiting coroutine. Each coroutine moves its arguments into a work lambda, so the worker owns
 * them; offMainThread runs it and fills a shared Outcome, which take unpacks after the co_await.
 */
#include "backup/BackupTasks.hpp"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>

namespace ruvo::Backup {
namespace {

// QFuture would turn a plain std::exception into an opaque one: the result or the error travels
// in one shared value instead.
template <typename Result>
struct Outcome {
  // Exactly one of the two is set once the work ends: result when it returned, failure when it
  // threw.
  std::optional<Result> result;
  std::exception_ptr failure;
};

// The result type for verify, since std::optional cannot hold void.
struct Nothing {};

template <typename Result, typename Work>
QFuture<std::shared_ptr<Outcome<Result>>> offMainThread(Work work) {
  return QtConcurrent::run([work = std::move(work)] {
    auto outcome = std::make_shared<Outcome<Result>>();
    try {
      outcome->result.emplace(work());
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    // Reached after success and failure alike, because the catch above swallows the exception; it
    // has to run on the pool thread itself.
    platform::releaseThreadState();
    return outcome;
  });
}

template <typename Result>
Result take(const std::shared_ptr<Outcome<Result>>& outcome) {
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  // Moves the value out of the shared outcome, so an outcome can be taken only once.
  return std::move(*outcome->result);
}

}  // namespace

// g++ 12 destroys temporaries of a co_await expression twice: the futures are named locals.
QCoro::Task<Digests> makeInBackground(Contents contents, RecoveryCode code,
                                      std::filesystem::path destination, BackupProgress* progress) {
  // reportTo is evaluated here, before the work is queued: the worker gets a guarded report, empty
  // for a null progress, and never the raw pointer.
  auto work = [contents = std::move(contents), code = std::move(code),
               destination = std::move(destination), report = BackupProgress::reportTo(progress)] {
    return make(contents, code, destination, report);
  };
  auto running = offMainThread<Digests>(std::move(work));
  const auto outcome = co_await running;
  co_return take(outcome);
}

QCoro::Task<> verifyInBackground(std::filesystem::path archive, RecoveryCode code,
                                 Digests expected) {
  auto work = [archive = std::move(archive), code = std::move(code),
               expected = std::move(expected)] {
    verify(archive, code, expected);
    return Nothing{};
  };
  auto running = offMainThread<Nothing>(std::move(work));
  const auto outcome = co_await running;
  (void)take(outcome);
}

QCoro::Task<Restored> restoreInBackground(std::filesystem::path archive, RecoveryCode code,
                                          std::filesystem::path staging, BackupProgress* progress) {
  auto work = [archive = std::move(archive), code = std::move(code), staging = std::move(staging),
               report = BackupProgress::reportTo(progress)] {
    return restore(archive, code, staging, report);
  };
  auto running = offMainThread<Restored>(std::move(work));
  const auto outcome = co_await running;
  co_return take(outcome);
}

}  // namespace ruvo::Backup
