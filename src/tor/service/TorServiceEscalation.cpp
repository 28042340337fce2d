// The automatic bridge mode of TorService: the escalation from plain Tor to the built-in bridges
// while Tor stays stuck, and the network watch that sends it back to plain Tor.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

#include "tor/service/TorService.hpp"

namespace ruvo {

namespace {

using namespace std::chrono_literals;

constexpr auto kEscalationPollInterval = 500ms;

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ',';
    text += parts[i];
  }
  return text;
}

}  // namespace

void TorService::applyBridgeMode() {
  if (!escalation_) {
    setEscalation(TorBridges::Escalation{});
    watchNetwork();
  }
  start(TorBridges::Escalation::configuration(escalation_->step, env_.builtInBridges));
}

void TorService::startWith(const BridgeConfiguration& configuration) {
  setEscalation(std::nullopt);
  // isOnline and network keep their last values.
  pathMonitor_.reset();
  start(configuration);
}

bool TorService::checkEscalation(int progress) {
  if (!escalation_) return false;
  auto escalation = *escalation_;
  const bool moved = escalation.observe(progress, isOnline_, env_.clock->continuousNow());
  setEscalation(escalation);
  if (moved) start(TorBridges::Escalation::configuration(escalation.step, env_.builtInBridges));
  return moved;
}

void TorService::failedStart() {
  // A start that fails at a bridge step (a transport that won't start, bridges Tor refuses)
  // would otherwise hold the automatic mode at that step for ever, since no poller runs after a
  // failure: it counts as stuck, and the step moves on after its limit. The state stays failed
  // until the next start.
  if (!escalation_ || escalation_->step == TorBridges::Escalation::Step::tor) return;
  auto cancel = std::make_shared<platform::CancelHandle>();
  replacePoller(cancel);
  stuckAfterFailure(QPointer<TorService>(this), env_.clock, std::move(cancel));
}

QCoro::Task<> TorService::stuckAfterFailure(QPointer<TorService> service, platform::Clock* clock,
                                            std::shared_ptr<platform::CancelHandle> cancel) {
  QCoro::Task<bool> first = clock->sleep(platform::Clock::Duration::zero(), cancel);
  co_await first;
  for (;;) {
    if (cancel->isCancelled() || !service || !service->escalation_ ||
        service->escalation_->step == TorBridges::Escalation::Step::tor) {
      co_return;
    }
    // Progress -1: a failed start is never ready.
    if (service->checkEscalation(-1)) co_return;
    if (!service || cancel->isCancelled()) co_return;
    QCoro::Task<bool> sleeping = clock->sleep(kEscalationPollInterval, cancel);
    co_await sleeping;
  }
}

std::optional<std::string> TorService::networkIdentity(const platform::NetworkWatch::Path& path) {
  if (!path.satisfied) return std::nullopt;
  auto gateways = path.gateways;
  std::sort(gateways.begin(), gateways.end());
  return joined(path.interfaces) + "|" + joined(gateways);
}

void TorService::watchNetwork() {
  // The handler runs on the watch's thread and touches nothing of the service: it hands the
  // path's two values to the main thread, where the service may be gone by then.
  QPointer<TorService> weak(this);
  pathMonitor_ = env_.watchNetwork([weak](const platform::NetworkWatch::Path& path) {
    const bool online = path.satisfied;
    auto identity = networkIdentity(path);
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [weak, online, identity = std::move(identity)] {
          if (weak) weak->networkChanged(online, identity);
        },
        Qt::QueuedConnection);
  });
}

void TorService::networkChanged(bool online, std::optional<std::string> identity) {
  isOnline_ = online;
  // Offline keeps the last identity: coming back to the same network changes nothing.
  if (!identity) return;
  if (network_ && *network_ != *identity && escalation_ &&
      escalation_->step != TorBridges::Escalation::Step::tor) {
    setEscalation(TorBridges::Escalation{});
    network_ = std::move(identity);
    start(BridgeConfiguration{});
    return;
  }
  network_ = std::move(identity);
}

}  // namespace ruvo
