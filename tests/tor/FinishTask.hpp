#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <memory>

#include <QCoroTask>

namespace ruvo::testing {

// Takes a task and a time limit; runs the event loop until the task has ended or the limit has
// passed; returns whether it ended.
inline bool finishWithin(QCoro::Task<> task, std::chrono::milliseconds limit) {
  auto done = std::make_shared<bool>(false);
  // Runs on by itself: a task that outlives the limit still finds its flag.
  [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
    co_await inner;
    *flag = true;
  }(std::move(task), done);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*done && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(1);
  }
  return *done;
}

}  // namespace ruvo::testing
