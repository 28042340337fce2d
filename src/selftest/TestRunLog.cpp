#include "selftest/TestRunLog.hpp"

#include <QCoreApplication>
#include <QtGlobal>

namespace ruvo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TestRunLog", text); }

QString routeText(std::optional<TestRunLog::TorRoute> route) {
  if (!route) return {};
  switch (*route) {
    case TestRunLog::TorRoute::snowflake:
      return tr(" through Snowflake");
    case TestRunLog::TorRoute::obfs4:
      return tr(" through obfs4");
    case TestRunLog::TorRoute::ownBridges:
      return tr(" through your bridges");
  }
  return {};
}

}  // namespace

TestRunLog::TestRunLog(bool enabled, bool isLive)
    : enabled_(enabled),
      isLive_(isLive),
      started_(std::chrono::steady_clock::now()) {}

TestRunLog& TestRunLog::shared() {
  static TestRunLog* log = new TestRunLog(qEnvironmentVariableIsSet("XCTestConfigurationFilePath"));
  return *log;
}

bool TestRunLog::isLiveValue(const std::optional<QByteArray>& value) {
  return value && *value == "1";
}

bool TestRunLog::liveFromEnvironment() {
  if (!qEnvironmentVariableIsSet("RUVO_LIVE_TESTS")) return false;
  return isLiveValue(qgetenv("RUVO_LIVE_TESTS"));
}

void TestRunLog::setEventsSent(qint64 value) {
  if (value == eventsSent_) return;
  eventsSent_ = value;
  emit eventsSentChanged();
}

void TestRunLog::setEventsReceived(qint64 value) {
  if (value == eventsReceived_) return;
  eventsReceived_ = value;
  emit eventsReceivedChanged();
}

void TestRunLog::registerPool(QObject& pool, Counter counts) {
  if (!enabled_) return;
  std::erase_if(pools_, [](const WeakPool& entry) { return entry.isNull(); });
  pools_.push_back({&pool, std::move(counts)});
}

void TestRunLog::record(const QString& text) {
  if (!enabled_) return;
  events_.insert(events_.begin(),
                 Event{QUuid::createUuid(), std::chrono::system_clock::now(), text});
  emit eventsChanged();
  if (events_.size() > maxEvents) {
    events_.resize(maxEvents);
    emit eventsChanged();
  }
}

void TestRunLog::noteTor(TorStep step, int percent, const QString& failure,
                         std::optional<TorRoute> route) {
  if (!enabled_) return;
  const QString via = routeText(route);
  QString line;
  QString phase;
  switch (step) {
    case TorStep::starting:
      phase = tr("Connecting to Tor") + via;
      line = phase + QStringLiteral("… ") + QString::number(percent) + QStringLiteral("%");
      break;
    case TorStep::ready:
      line = phase = tr("Connected to Tor") + via;
      break;
    case TorStep::failed:
      line = phase = tr("Tor failed: ") + failure;
      break;
    case TorStep::off:
      if (tor_) {
        tor_.reset();
        emit torChanged();
      }
      return;
  }
  if (tor_ != line) {
    tor_ = line;
    emit torChanged();
  }
  if (torPhase_ == phase) return;
  torPhase_ = phase;
  record(phase);
}

std::pair<int, int> TestRunLog::relayCounts() const {
  std::pair<int, int> sum{0, 0};
  for (const WeakPool& entry : pools_) {
    if (entry.isNull() || !entry.counts) continue;
    const auto [connected, total] = entry.counts();
    sum.first += connected;
    sum.second += total;
  }
  return sum;
}

}  // namespace ruvo
