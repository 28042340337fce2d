#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "relay/Listener.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayConnection.hpp"
#include "relay/RelayEnvironment.hpp"

namespace ruvo {

// The system's one set of relay connections: exactly one RelayConnection per wanted pair of
// isolation group and relay URL, each with its own socket and SOCKS5 identity. The owner sets
// `listeners`, `sendTargets` and `blockedWhenDirect` and then calls `apply`. The connections to
// one relay share its back-off, which outlives them until the route changes or the pool stops,
// so no rebuilding or new connection retries a failing relay sooner. Main thread only.
class RelayPool final : public QObject {
  Q_OBJECT

 public:
  // Takes the environment its connections use; registers the pool with the shared self-test log.
  explicit RelayPool(RelayEnvironment environment = {});
  ~RelayPool() override;

  // Takes a group and a URL; returns the key of their connection: group + "|" + URL.
  static std::string connectionKey(const std::string& group, const std::string& url);
  // Takes listeners, send targets, the proxy and the blocked URLs; returns every wanted key with
  // its (URL, group). A blocked URL is skipped only while the proxy is direct.
  static std::map<std::string, std::pair<std::string, std::string>> wantedRelays(
      const std::vector<Listener>& listeners,
      const std::map<std::string, std::set<std::string>>& sendTargets, const ProxySetting& proxy,
      const std::set<std::string>& blocked);

  std::vector<Listener> listeners;
  std::map<std::string, std::set<std::string>> sendTargets;  // isolation group -> relay URLs
  std::set<std::string> blockedWhenDirect;
  // Receives every event of every connection; should hold its owner weakly.
  std::function<void(const NostrEvent&)> onEvent;
  // Called after every confirmed open of any connection.
  std::function<void()> onReconnect;

  const ProxySetting& proxy() const noexcept { return proxy_; }
  const std::map<std::string, std::unique_ptr<RelayConnection>>& connections() const noexcept {
    return connections_;
  }

  // Takes nothing; makes, stops and re-subscribes connections to match the fields. Offline, it
  // stops every connection and makes none. Never throws beyond allocation.
  void apply();
  // Takes a proxy; an equal one changes nothing, another rebuilds every connection through it,
  // with the relays' back-offs forgotten, and then tells `proxyChanged`.
  void setProxy(const ProxySetting& proxy);
  // Takes nothing; stops and drops every connection and forgets the relays' back-offs (the next
  // `apply` makes them anew).
  void stopAll();
  // Takes an event, relay URLs and a group; publishes on the group's connections to those URLs
  // at once and returns how many accepted (URLs without a connection are skipped). Never throws.
  QCoro::Task<int> publish(NostrEvent event, std::vector<std::string> relays, std::string group);
  // Takes nothing; returns every connected relay URL -> whether any of its connections is open.
  std::map<std::string, bool> connectionStates() const;
  // Takes nothing; returns the number of distinct relays with at least one open connection.
  int connectedCount() const;
  // Takes nothing; returns (connected relays, relays with any connection), each relay counted
  // once whatever its isolation groups: what the test host's activity log counts.
  std::pair<int, int> relayCounts() const;

 signals:
  void connectionsChanged();
  void connectionStatesChanged();
  // The proxy in force changed (read it with `proxy`); the connections are rebuilt by then.
  void proxyChanged();

 private:
  void dropAll();
  std::shared_ptr<RelayBackOff> backOffFor(const std::string& url);

  RelayEnvironment environment_;
  ProxySetting proxy_ = ProxySetting::direct();
  std::map<std::string, std::unique_ptr<RelayConnection>> connections_;
  std::map<std::string, std::shared_ptr<RelayBackOff>> backOffs_;  // relay URL -> its back-off
};

}  // namespace ruvo
