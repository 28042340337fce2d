#include "selftest/TestRunLog.hpp"

#include <QtGlobal>

namespace ruvo {

TestRunLog::TestRunLog(bool enabled) : enabled_(enabled) {}

TestRunLog& TestRunLog::shared() {
  static TestRunLog* log = new TestRunLog(qEnvironmentVariableIsSet("XCTestConfigurationFilePath"));
  return *log;
}

void TestRunLog::setEventsSent(qint64 value) {
  if (value == eventsSent_) return;
  eventsSent_ = value;
  emit eventsSentChanged();
}

void TestRunLog::registerPool(QObject& pool) {
  if (!enabled_) return;
  std::erase_if(pools_, [](const QPointer<QObject>& entry) { return entry.isNull(); });
  pools_.emplace_back(&pool);
}

}  // namespace ruvo
