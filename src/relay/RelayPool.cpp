#include "relay/RelayPool.hpp"

#include "selftest/TestRunLog.hpp"

namespace ruvo {

RelayPool::RelayPool(RelayEnvironment environment) : environment_(std::move(environment)) {
  TestRunLog& log = TestRunLog::shared();
  if (!log.enabled()) return;
  log.registerPool(*this, [this] { return relayCounts(); });
  connect(this, &RelayPool::connectionStatesChanged, &log, &TestRunLog::poolConnectionsChanged);
}

RelayPool::~RelayPool() {
  for (auto& entry : connections_) entry.second->stop();
}

std::string RelayPool::connectionKey(const std::string& group, const std::string& url) {
  return group + "|" + url;
}

std::map<std::string, std::pair<std::string, std::string>> RelayPool::wantedRelays(
    const std::vector<Listener>& listeners,
    const std::map<std::string, std::set<std::string>>& sendTargets, const ProxySetting& proxy,
    const std::set<std::string>& blocked) {
  std::map<std::string, std::pair<std::string, std::string>> wanted;
  const auto want = [&](const std::string& url, const std::string& group) {
    if (proxy.isDirect() && blocked.contains(url)) return;
    wanted.insert_or_assign(connectionKey(group, url), std::make_pair(url, group));
  };
  for (const Listener& listener : listeners) {
    for (const std::string& url : listener.relays) want(url, listener.isolation);
  }
  for (const auto& [group, urls] : sendTargets) {
    for (const std::string& url : urls) want(url, group);
  }
  return wanted;
}

void RelayPool::dropAll() {
  // A new route or a new start gives every relay a new chance.
  backOffs_.clear();
  if (connections_.empty()) return;
  for (auto& entry : connections_) entry.second->stop();
  connections_.clear();
  emit connectionsChanged();
  emit connectionStatesChanged();
}

void RelayPool::apply() {
  if (proxy_.isOffline()) {
    dropAll();
    return;
  }
  const auto wanted = wantedRelays(listeners, sendTargets, proxy_, blockedWhenDirect);
  bool changed = false;
  QPointer<RelayPool> self(this);
  for (const auto& [key, target] : wanted) {
    if (connections_.contains(key)) continue;
    auto connection = RelayConnection::make(target.first, target.second, proxy_, environment_,
                                            backOffFor(target.first));
    if (!connection) continue;
    connection->onEvent = [self](const NostrEvent& event) {
      if (self && self->onEvent) self->onEvent(event);
    };
    connection->onConnect = [self] {
      if (self && self->onReconnect) self->onReconnect();
    };
    QObject::connect(connection.get(), &RelayConnection::isConnectedChanged, this,
                     &RelayPool::connectionStatesChanged);
    RelayConnection* started = connection.get();
    connections_.insert_or_assign(key, std::move(connection));
    started->start();
    changed = true;
  }
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->stop();
    it = connections_.erase(it);
    changed = true;
  }
  // A relay without connections keeps its back-off until it has nothing left to wait for.
  const auto now = environment_.clock->continuousNow();
  std::erase_if(backOffs_, [now](const auto& entry) {
    return entry.second.use_count() == 1 && entry.second->isResting(now);
  });
  for (auto& [key, connection] : connections_) {
    std::vector<Listener> carried;
    for (const Listener& listener : listeners) {
      if (listener.isolation != connection->group()) continue;
      if (std::find(listener.relays.begin(), listener.relays.end(), connection->url()) ==
          listener.relays.end()) {
        continue;
      }
      carried.push_back(listener);
    }
    connection->setSubscriptions(carried);
  }
  if (changed) {
    emit connectionsChanged();
    emit connectionStatesChanged();
  }
}

void RelayPool::setProxy(const ProxySetting& proxy) {
  if (proxy == proxy_) return;
  proxy_ = proxy;
  dropAll();
  apply();
  emit proxyChanged();
}

void RelayPool::stopAll() { dropAll(); }

QCoro::Task<int> RelayPool::publish(NostrEvent event, std::vector<std::string> relays,
                                    std::string group) {
  TestRunLog& log = TestRunLog::shared();
  if (log.enabled()) log.setEventsSent(log.eventsSent() + 1);
  // Every connection publishes at once (tasks start eagerly); the count waits for all of them.
  std::vector<QCoro::Task<bool>> attempts;
  for (const std::string& url : relays) {
    auto found = connections_.find(connectionKey(group, url));
    if (found == connections_.end()) continue;
    attempts.push_back(found->second->publish(event));
  }
  int accepted = 0;
  for (auto& attempt : attempts) {
    if (co_await attempt) ++accepted;
  }
  co_return accepted;
}

std::map<std::string, bool> RelayPool::connectionStates() const {
  std::map<std::string, bool> states;
  for (const auto& entry : connections_) {
    bool& state = states[entry.second->url()];
    state = state || entry.second->isConnected();
  }
  return states;
}

int RelayPool::connectedCount() const {
  int count = 0;
  for (const auto& entry : connectionStates()) count += entry.second ? 1 : 0;
  return count;
}

std::shared_ptr<RelayBackOff> RelayPool::backOffFor(const std::string& url) {
  std::shared_ptr<RelayBackOff>& backOff = backOffs_[url];
  if (!backOff) backOff = std::make_shared<RelayBackOff>();
  return backOff;
}

std::pair<int, int> RelayPool::relayCounts() const {
  return {connectedCount(), static_cast<int>(connectionStates().size())};
}

}  // namespace ruvo
