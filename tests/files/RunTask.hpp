#pragma once

#include <QEventLoop>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace ruvo::testing {

// Takes a task; runs the event loop until it ends; returns its result or rethrows its exception
// (QCoro's own waitFor never returns when the task throws).
template <typename T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::optional<T> result;
  std::exception_ptr error;
  auto run = [&]() -> QCoro::Task<> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = run();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// The same for a task without a result.
inline void runTask(QCoro::Task<> task) {
  const auto done = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
    co_await std::move(inner);
    co_return true;
  };
  (void)runTask(done(std::move(task)));
}

}  // namespace ruvo::testing
