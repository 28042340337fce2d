#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "platform/TaskHandle.hpp"
#include "platform/dns/DohResolver.hpp"

namespace ruvo::platform::dns::test {

// Runs the event loop until `done` holds or `limit` passes; returns whether it holds.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// How one lookup ended.
struct LookupOutcome {
  bool finished = false;
  std::vector<QHostAddress> addresses;
  std::optional<DnsError::Kind> error;
  std::string what;
};

// Takes a resolver, a name and a type; runs the lookup to its end (at most `limit`) on the event
// loop and returns how it ended. The lookup's exception is caught inside the task.
inline LookupOutcome runLookup(HostResolver& resolver, const QString& name, RecordType type,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto outcome = std::make_shared<LookupOutcome>();
  TaskHandle::start(
      [&resolver, name, type, outcome](std::shared_ptr<CancelHandle>) -> QCoro::Task<> {
        try {
          QCoro::Task<std::vector<QHostAddress>> task = resolver.lookup(name, type);
          outcome->addresses = co_await task;
        } catch (const DnsError& error) {
          outcome->error = error.kind();
          outcome->what = error.what();
        }
        outcome->finished = true;
      });
  spinUntil([&] { return outcome->finished; }, limit);
  return *outcome;
}

}  // namespace ruvo::platform::dns::test
