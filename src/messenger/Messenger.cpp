#include "messenger/Messenger.hpp"

#include <QCoreApplication>
#include <QThread>

#include "files/FileTransfer.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "platform/dns/DohResolver.hpp"
#include "platform/dns/ResolvingSocksShim.hpp"
#include "platform/system/SessionSignals.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo {

namespace {

Date wallNow(const platform::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::duration<double>>(clock.now());
}

}  // namespace

Messenger::Environment Messenger::Environment::system() {
  Environment environment;
  environment.makeSessionSignals = [](QObject* parent) {
    return platform::SessionSignals::forSystem(parent);
  };
  return environment;
}

namespace {

std::unique_ptr<TorService> makeTorService(TorService::Environment environment,
                                           platform::Clock* clock) {
  environment.clock = clock;
  return std::make_unique<TorService>(std::move(environment));
}

}  // namespace

Messenger::Messenger(std::shared_ptr<ModelContainer> modelContainer, AppSettings& appSettings,
                     EncryptedStore* encryptedStore, Environment environment, QObject* parent)
    : QObject(parent),
      relays(std::make_unique<RelayPool>(environment.relay)),
      settings(appSettings),
      tor(makeTorService(std::move(environment.tor), environment.clock)),
      container(std::move(modelContainer)),
      context(container->mainContext()),
      store(encryptedStore),
      clock_(environment.clock) {
  // Nothing may reach the network before the route is chosen: not before the user has chosen
  // how to connect at all, nor while a route other than the direct one is being set up.
  if (!settings.hasChosenPrivacy() || settings.proxyMode() != AppSettings::ProxyMode::direct) {
    relays->setProxy(ProxySetting::offline());
  }
  blockServersOfTheList();

  QPointer<Messenger> self(this);
  relays->onEvent = [self](const NostrEvent& event) {
    if (self) self->handleIncomingEvent(event);
  };
  relays->onReconnect = [self] {
    if (self) self->flushOutbox();
  };
  tor->onReady = [self](std::uint16_t port) {
    if (self) self->torBecameReady(port);
  };

  auto flush = [this] {
    Q_ASSERT(QThread::currentThread() == thread());
    flushBeforeSleep();
  };
  if (auto* app = QCoreApplication::instance()) {
    systemObservers.push_back(connect(app, &QCoreApplication::aboutToQuit, this, flush));
  }
  if (environment.makeSessionSignals) {
    if (auto* signals_ = environment.makeSessionSignals(this)) {
      systemObservers.push_back(
          connect(signals_, &platform::SessionSignals::sleeping, this, flush));
    }
  }
}

Messenger::~Messenger() {
  // Tasks hold the messenger weakly; waking them lets them end instead of sleeping on.
  for (auto& timer : timers) timer.cancel();
  if (listeningTimer) listeningTimer->cancel();
  if (subscriptionRefresh) subscriptionRefresh->cancel();
  for (auto& [key, wait] : waiting) wait.cancel();
  // A transfer or deletion left running would go on asking file servers for nobody.
  for (auto& [id, task] : transferTasks) task.cancel();
  for (auto& [id, task] : deletionTasks) task.cancel();
}

void Messenger::start() {
  expireInvitations(wallNow(*clock_));
  pruneSeenEvents();
  // Without the lists (a failed pass), each step fetches its own.
  const std::optional<StartMessages> found = findStartMessages();
  const auto list = [&found](const Messages StartMessages::*member) {
    return found ? &(*found.*member) : nullptr;
  };
  deleteExpiredMessages(wallNow(*clock_), list(&StartMessages::expiring));
  failMessagesWithoutOutboxItem(list(&StartMessages::sending));
  FileTransfer::removeOpenCopies();
  running_ = true;
  torPortWhileStopped_.reset();
  applyNetworkSettings();
  // A replay may add messages, which the lists found before it do not hold.
  const bool replayed = reapplyUnsupportedMessages(list(&StartMessages::unsupported));
  const bool replayedInGroups =
      replayHeldGroupEvents(replayed ? nullptr : list(&StartMessages::unsupported));
  try {
    for (const auto& contact : context.fetch<Contact>()) {
      if (contact->toldFeatureLevel() >= ownFeatureLevel_) continue;
      try {
        scheduleAutomatic(Automatic::features, contact, {});
      } catch (const std::exception&) {
        // This contact hears of the level at the next start or its next message.
      }
    }
  } catch (const std::exception&) {
    // A failed fetch skips the announcements.
  }
  announcePostQuantumKeys();
  resumeDownloads(replayed || replayedInGroups ? nullptr : list(&StartMessages::withFile));
  startRepeatingTasks();
  QPointer<Messenger> self(this);
  platform::TaskHandle::start([self](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
    if (!self) co_return;
    QCoro::Task<> opening = self->openRatchetsAhead();
    co_await opening;
  });
}

std::optional<Messenger::StartMessages> Messenger::findStartMessages() const {
  StartMessages found;
  try {
    FetchDescriptor<ChatMessage> sorting;
    // Sorted into the lists as it goes: the fetch itself keeps nothing.
    sorting.predicate = [this, &found](const ChatMessage& message) {
      const bool expiring = message.expiresAt().has_value();
      const bool sending =
          message.outgoing() && message.statusRaw() == rawValue(MessageStatus::sending);
      const bool unsupported = message.isUnsupported();
      const bool withFile = message.hasFile();
      if (!expiring && !sending && !unsupported && !withFile) return false;
      const std::shared_ptr<ChatMessage> shared = context.fetchUnique<ChatMessage>(message.id());
      if (expiring) found.expiring.push_back(shared);
      if (sending) found.sending.push_back(shared);
      if (unsupported) found.unsupported.push_back(shared);
      if (withFile) found.withFile.push_back(shared);
      return false;
    };
    (void)context.fetch(sorting);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return found;
}

Messenger::Messages Messenger::messagesWhere(
    const std::function<bool(const ChatMessage&)>& condition, const Messages* candidates) const {
  if (!candidates) {
    FetchDescriptor<ChatMessage> descriptor;
    descriptor.predicate = condition;
    return context.fetch(descriptor);
  }
  Messages matches;
  for (const auto& message : *candidates) {
    // An earlier step may have deleted it.
    if (!message || context.fetchUnique<ChatMessage>(message->id()) != message) continue;
    if (condition(*message)) matches.push_back(message);
  }
  return matches;
}

void Messenger::startRepeatingTasks() {
  // A start without a stop in between must not leave the earlier tasks running beside the new.
  for (auto& timer : timers) timer.cancel();
  timers.clear();

  QPointer<Messenger> self(this);
  timers.push_back(platform::TaskHandle::repeating(*clock_, outboxPeriod, [self] {
    if (!self) return;
    self->flushOutbox();
    emit self->tickWorked(Tick::outbox);
  }));
  timers.push_back(platform::TaskHandle::repeating(*clock_, housekeepingPeriod, [self] {
    if (self) self->deleteExpiredMessages(wallNow(*self->clock_));
    if (self) self->expireInvitations(wallNow(*self->clock_));
    if (self) self->rekeyDueGroups(wallNow(*self->clock_));
    if (self) emit self->tickWorked(Tick::housekeeping);
  }));
  timers.push_back(platform::TaskHandle::repeating(*clock_, listeningPeriod, [self] {
    if (self) self->updateListening(wallNow(*self->clock_));
    if (self && self->pruneGroupEpochs(wallNow(*self->clock_))) self->refreshSubscriptions();
    if (self) emit self->tickWorked(Tick::listening);
  }));
  platform::Clock* clock = clock_;
  timers.push_back(platform::TaskHandle::start(
      [self, clock](std::shared_ptr<platform::CancelHandle> cancel) -> QCoro::Task<> {
        return serverHealthLoop(self, clock, std::move(cancel));
      }));
}

QCoro::Task<> Messenger::serverHealthLoop(QPointer<Messenger> self, platform::Clock* clock,
                                          std::shared_ptr<platform::CancelHandle> cancel) {
  platform::Clock::Duration delay = firstServerCheckDelay;
  while (!cancel->isCancelled()) {
    QCoro::Task<bool> sleeping = clock->sleep(delay, cancel);
    const bool elapsed = co_await sleeping;
    // Cancelled while asleep: a stopped messenger checks no servers.
    if (!elapsed || cancel->isCancelled() || !self) co_return;
    QCoro::Task<> check = self->checkServerHealth();
    co_await check;
    if (!self || cancel->isCancelled()) co_return;
    emit self->tickWorked(Tick::serverHealth);
    delay = self->serverCheckInterval();
  }
}

void Messenger::stop() {
  // First, so that the messages whose deletions it ends are saved and written below.
  cancelServerCopyDeletions();
  flushBeforeSleep();
  FileTransfer::removeOpenCopies();
  for (auto& timer : timers) timer.cancel();
  timers.clear();
  if (auto check = std::exchange(healthCheckCancel_, nullptr)) {
    check->cancel();
    setIsCheckingRelays(false);
  }
  // The handle stays: the next planning replaces it.
  if (listeningTimer) listeningTimer->cancel();
  if (subscriptionRefresh) {
    subscriptionRefresh->cancel();
    subscriptionRefresh.reset();
  }
  cancelTransfers();
  // With nothing left to keep, no later change of route or block list can reconnect the pool
  // before the next start hands it the plans again.
  relays->listeners.clear();
  relays->sendTargets.clear();
  relays->stopAll();
  openRatchets.clear();
  sparseExchangeAhead.reset();
  listeningInputs.clear();
  running_ = false;
  ++stops_;
}

void Messenger::flushBeforeSleep() {
  std::vector<WaitingKey> keys;
  keys.reserve(waiting.size());
  for (const auto& [key, wait] : waiting) keys.push_back(key);
  for (const auto& key : keys) fireAutomatic(key);
  saveAndWrite();
}

void Messenger::saveAndWrite() noexcept {
  try {
    context.save();
  } catch (const std::exception&) {
  }
  if (store) {
    try {
      store->flush();
    } catch (const std::exception&) {
    }
  }
}

void Messenger::torBecameReady(std::uint16_t port) {
  if (!running_) {
    // Locked: reconnecting or publishing now would send while the user is away. The route is
    // kept for the next start, which applies the network settings anyway.
    torPortWhileStopped_ = port;
    return;
  }
  applyNetworkSettings();
}

void Messenger::setOwnFeatureLevel(int level) {
  if (std::exchange(ownFeatureLevel_, level) != level) emit ownFeatureLevelChanged();
}

void Messenger::setIsCheckingRelays(bool checking) {
  if (std::exchange(isCheckingRelays_, checking) != checking) emit isCheckingRelaysChanged();
}

void Messenger::setServerListFetched(std::optional<Date> date) {
  if (std::exchange(serverListFetched_, date) != date) emit serverListFetchedChanged();
}

void Messenger::setTransfers(std::map<QUuid, double> value) {
  if (transfers_ == value) return;
  transfers_ = std::move(value);
  emit transfersChanged();
}

}  // namespace ruvo
