// Server health: every relay and file server in use is probed now and then through the current
// route, the results go into the settings' health books, and with automatic maintenance on the
// signed server list is fetched and dead servers are replaced by probed backups.
#include <algorithm>
#include <chrono>

#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/SignedServerList.hpp"

namespace ruvo {

namespace {

constexpr double healthSecondsPerDay = 86400;
// The signed list changes rarely; asking for it more often would only show the relays how often
// this app runs.
constexpr std::chrono::duration<double> serverListInterval{86400};
// Below this many servers a dead one stays in the list when no backup works: a short list with a
// dead entry still beats an even shorter one.
constexpr std::size_t fewestServersToShrink = 4;

bool contains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

std::vector<std::string> without(const std::vector<std::string>& list,
                                 const std::vector<std::string>& removed) {
  std::vector<std::string> kept;
  for (const auto& url : list) {
    if (!contains(removed, url)) kept.push_back(url);
  }
  return kept;
}

}  // namespace

Messenger::HealthServices Messenger::HealthServices::system() {
  HealthServices services;
  services.checkRelay = [](std::string url, ProxySetting proxy, int retentionDays,
                           Cancel cancel) {
    return RelayHealthBook::checkRelay(std::move(url), std::move(proxy), retentionDays,
                                       std::move(cancel));
  };
  services.checkFileServer = [](std::string url, ProxySetting proxy, Cancel cancel) {
    return RelayHealthBook::checkFileServer(std::move(url), std::move(proxy), std::move(cancel));
  };
  services.fetchServerList = [](std::string relay, ProxySetting proxy, std::string publisher,
                                Cancel cancel) {
    return SignedServerList::fetch(std::move(relay), std::move(proxy), std::move(publisher),
                                   std::move(cancel));
  };
  services.listKeys = SignedServerList::Keys::builtIn();
  services.catalog = [](const AppSettings& stored, ServerCatalog::Kind kind) {
    return kind == ServerCatalog::Kind::relays ? stored.relayCatalog() : stored.fileServerCatalog();
  };
  return services;
}

platform::Clock::Duration Messenger::serverCheckInterval() const {
  const ServerCatalog relayCatalog = healthServices.catalog(settings, ServerCatalog::Kind::relays);
  const ServerCatalog fileCatalog =
      healthServices.catalog(settings, ServerCatalog::Kind::fileServers);
  const int seconds =
      std::min(settings.relayHealth().nextCheckDelay(settings.relays(), relayCatalog),
               settings.fileServerHealth().nextCheckDelay(settings.fileServers(), fileCatalog));
  return std::chrono::seconds(seconds);
}

QCoro::Task<> Messenger::checkServerHealth() {
  // A second caller (the loop, the settings window, a retry of the outbox) must not start a
  // parallel check; offline, every probe would fail and say nothing about the servers.
  if (isCheckingRelays_ || relays->proxy().isOffline()) co_return;
  setIsCheckingRelays(true);
  const auto cancel = std::make_shared<platform::CancelHandle>();
  healthCheckCancel_ = cancel;
  QPointer<Messenger> self(this);
  // After a stop the check ends at its next step and nothing of it is recorded: the stopped
  // messenger's servers, pool and outbox stay as they were.
  const auto ended = [&self, &cancel] { return !self || cancel->isCancelled(); };
  // A copy: the probes must stay callable for the whole check, even once the messenger is gone.
  const HealthServices services = healthServices;
  const ProxySetting proxy = relays->proxy();
  const int retentionDays = static_cast<int>(settings.retentionDays());

  try {
    RelayHealthBook::Outcomes relayOutcomes;
    std::vector<std::string> working;
    const std::vector<std::string> relayList = settings.relays();
    for (const auto& url : relayList) {
      QCoro::Task<std::optional<ProbeOutcome>> probe =
          services.checkRelay(url, proxy, retentionDays, cancel);
      const std::optional<ProbeOutcome> outcome = co_await probe;
      if (ended()) co_return;
      if (!outcome) continue;
      relayOutcomes.insert_or_assign(url, *outcome);
    }
    for (const auto& [url, outcome] : relayOutcomes) {
      if (outcome.isSuccess()) working.push_back(url);
    }

    RelayHealthBook::Outcomes fileOutcomes;
    const std::vector<std::string> fileList = settings.fileServers();
    for (const auto& url : fileList) {
      QCoro::Task<std::optional<ProbeOutcome>> probe =
          services.checkFileServer(url, proxy, cancel);
      const std::optional<ProbeOutcome> outcome = co_await probe;
      if (ended()) co_return;
      if (!outcome) continue;
      fileOutcomes.insert_or_assign(url, *outcome);
    }

    // Whether the machine was offline is judged by the whole check: when only servers of one kind
    // failed, the machine was online and those failures are real.
    RelayHealthBook relayBook = settings.relayHealth();
    RelayHealthBook fileBook = settings.fileServerHealth();
    RelayHealthBook::recordHealthCheck(relayBook, relayOutcomes, fileBook, fileOutcomes,
                                       currentDate());
    settings.setRelayHealth(std::move(relayBook));
    settings.setFileServerHealth(std::move(fileBook));

    deleteOldServerCopies();
    reannounceRelays(currentDate());

    if (settings.autoReplaceRelays()) {
      QCoro::Task<> fetching = fetchServerListIfDue(proxy, working, cancel);
      co_await fetching;
      if (ended()) co_return;

      const std::vector<std::string> relaysBefore = settings.relays();
      const ServerProbe relayProbe = [services, retentionDays](
                                         std::string url, ProxySetting route, HealthServices::Cancel handle) {
        return services.checkRelay(std::move(url), std::move(route), retentionDays,
                                   std::move(handle));
      };
      QCoro::Task<ServerReplacement> replacingRelays = replaceDeadServers(
          relaysBefore, settings.relayHealth(),
          services.catalog(settings, ServerCatalog::Kind::relays), proxy, relayProbe, cancel);
      ServerReplacement newRelays = co_await replacingRelays;
      if (ended()) co_return;
      // A list the user edited during the probes wins; the next check judges the new one.
      if (settings.relays() == relaysBefore) {
        settings.setRelayHealth(std::move(newRelays.book));
        if (newRelays.servers != relaysBefore) applyRelayChange(newRelays.servers);
      }

      const std::vector<std::string> filesBefore = settings.fileServers();
      QCoro::Task<ServerReplacement> replacingFiles =
          replaceDeadServers(filesBefore, settings.fileServerHealth(),
                             services.catalog(settings, ServerCatalog::Kind::fileServers), proxy,
                             services.checkFileServer, cancel);
      ServerReplacement newFiles = co_await replacingFiles;
      if (ended()) co_return;
      if (settings.fileServers() == filesBefore) {
        settings.setFileServerHealth(std::move(newFiles.book));
        settings.setFileServers(std::move(newFiles.servers));
      }
    }
  } catch (const std::exception&) {
    // Nothing of a health check is reported; the next one starts afresh.
  }
  if (self && healthCheckCancel_ == cancel) {
    healthCheckCancel_.reset();
    setIsCheckingRelays(false);
  }
}

void Messenger::deleteOldServerCopies() {
  const Date cutoff =
      currentDate() - std::chrono::duration<double>(static_cast<double>(settings.retentionDays()) *
                                                    healthSecondsPerDay);
  std::vector<std::shared_ptr<ChatMessage>> old;
  try {
    FetchDescriptor<ChatMessage> descriptor;
    descriptor.predicate = [cutoff](const ChatMessage& message) {
      return message.sealedFile().has_value() && message.date() < cutoff;
    };
    old = context.fetch(descriptor);
  } catch (const std::exception&) {
    return;
  }
  // Only this side's uploads are its to delete; the sender deletes what was received.
  for (const auto& message : old) {
    if (message->outgoing()) deleteServerCopies(message);
  }
}

QCoro::Task<> Messenger::fetchServerListIfDue(ProxySetting proxy,
                                              std::vector<std::string> workingRelays,
                                              HealthServices::Cancel cancel) {
  const std::optional<SignedServerList::Keys> keys = healthServices.listKeys;
  if (!keys) co_return;
  // Asking for the list in the open would tell every relay on the way that this is the app.
  if (settings.proxyMode() == AppSettings::ProxyMode::direct) co_return;
  const Date now = currentDate();
  if (serverListFetched_ && now - *serverListFetched_ <= serverListInterval) co_return;
  // Set before anything is fetched, so that a failed attempt also waits a day.
  setServerListFetched(now);

  QPointer<Messenger> self(this);
  const auto fetch = healthServices.fetchServerList;
  std::sort(workingRelays.begin(), workingRelays.end());
  // Every working relay is asked, also after one answered: another may hold a newer list.
  for (const auto& relay : workingRelays) {
    QCoro::Task<std::optional<NostrEvent>> fetching = fetch(relay, proxy, keys->publisher, cancel);
    const std::optional<NostrEvent> event = co_await fetching;
    if (!self || cancel->isCancelled()) co_return;
    if (!event) continue;
    ServerListState state = settings.serverList();
    if (state.accept(*event, *keys, currentDate())) settings.setServerList(std::move(state));
  }

  blockServersOfTheList();
}

QCoro::Task<Messenger::ServerReplacement> Messenger::replaceDeadServers(
    std::vector<std::string> servers, RelayHealthBook book, ServerCatalog catalog,
    ProxySetting proxy, ServerProbe probe, HealthServices::Cancel cancel) {
  const Date start = currentDate();
  const std::vector<std::string> candidates = book.removalCandidates(servers, catalog, start);
  if (candidates.empty()) co_return ServerReplacement{std::move(servers), std::move(book)};

  // Operators that stay in use, of either kind: a replacement should spread the servers over
  // more operators rather than put more of them in one hand.
  const ServerCatalog relayCatalog = healthServices.catalog(settings, ServerCatalog::Kind::relays);
  const ServerCatalog fileCatalog =
      healthServices.catalog(settings, ServerCatalog::Kind::fileServers);
  std::set<std::string> operators =
      relayCatalog.operatorIDs(without(settings.relays(), candidates));
  operators.merge(fileCatalog.operatorIDs(without(settings.fileServers(), candidates)));

  std::vector<std::string> pool = book.replacements(servers, catalog, operators, candidates, start);
  QPointer<Messenger> self(this);
  platform::Clock* clock = clock_;
  const auto now = [clock] {
    return std::chrono::time_point_cast<std::chrono::duration<double>>(clock->now());
  };

  for (const auto& candidate : candidates) {
    // A server listed twice is judged twice; once removed, its second turn has nothing to do.
    if (!contains(servers, candidate)) continue;
    bool replaced = false;
    // Each entry is probed at most once per check: it leaves the pool whatever the outcome.
    while (!pool.empty() && !replaced) {
      const std::string entry = pool.front();
      pool.erase(pool.begin());
      QCoro::Task<std::optional<ProbeOutcome>> probing = probe(entry, proxy, cancel);
      const std::optional<ProbeOutcome> outcome = co_await probing;
      if (!self || (cancel && cancel->isCancelled())) {
        co_return ServerReplacement{std::move(servers), std::move(book)};
      }
      if (!outcome || !outcome->isSuccess()) continue;

      *std::find(servers.begin(), servers.end(), candidate) = entry;
      // At most one server of the signed list joins per check, so that a bad list cannot take
      // over the whole list at once.
      if (contains(catalog.listed, entry)) {
        std::erase_if(pool, [&](const std::string& url) { return contains(catalog.listed, url); });
      }
      book.recordRemoval(candidate, "Replaced by " + entry, now());
      replaced = true;
    }
    if (!replaced && servers.size() >= fewestServersToShrink) {
      std::erase(servers, candidate);
      book.recordRemoval(candidate, "No working backup was available", now());
    }
  }
  co_return ServerReplacement{std::move(servers), std::move(book)};
}

}  // namespace ruvo
