#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "protocol/NostrEvent.hpp"
#include "relay/Awaitables.hpp"
#include "relay/Listener.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayBackOff.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/URLSession.hpp"

namespace ruvo {

// One WebSocket to one relay for one isolation group. It opens the socket (bounded wait, confirmed
// by a ping), re-sends its subscriptions after every open, reads the relay's frames, keeps the
// socket alive with pings, and reconnects after every failure with a doubling back-off until it
// is stopped. The back-off is the relay's (shared with the other connections to it) and starts
// again at 2 s only after an open that stayed up for a while and did not end in a protocol
// violation. Lives on the main thread; its tasks hold it weakly.
class RelayConnection final : public QObject {
  Q_OBJECT

 public:
  using Duration = platform::Clock::Duration;
  static constexpr Duration kFirstPingAfter = std::chrono::seconds(10);
  static constexpr Duration kPongWait = std::chrono::seconds(20);
  static constexpr Duration kAuthRetryDelay = std::chrono::seconds(2);
  static constexpr std::uint16_t kGoingAway = 1001;
  static constexpr int kMostAuthAnswers = 3;
  static constexpr std::size_t kMostAuthKeys = 200;

  // Takes a relay URL, an isolation group, the proxy, the environment and the relay's back-off
  // (a new one when null); returns a connection that has not started, or nullptr when the URL is
  // not a "wss" URL with a host. Never throws beyond allocation.
  static std::unique_ptr<RelayConnection> make(const std::string& url, const std::string& group,
                                               const ProxySetting& proxy,
                                               RelayEnvironment environment = {},
                                               std::shared_ptr<RelayBackOff> backOff = nullptr);
  ~RelayConnection() override;

  const std::string& url() const noexcept { return url_; }
  const std::string& group() const noexcept { return group_; }
  bool isConnected() const noexcept { return isConnected_; }
  const std::optional<std::string>& lastError() const noexcept { return lastError_; }
  const std::optional<std::string>& lastRejection() const noexcept { return lastRejection_; }
  const URLSession& session() const noexcept { return session_; }
  const std::map<std::string, Listener>& subscriptions() const noexcept { return subscriptions_; }
  const std::set<std::string>& finished() const noexcept { return finished_; }
  // The wait that the relay's next failure sets.
  Duration retryDelay() const noexcept { return backOff_->delay(); }
  int authAnswers() const noexcept { return authAnswers_; }
  bool isStopped() const noexcept { return stopped_; }

  // Receives every event the relay sends (neither verified nor de-duplicated here).
  std::function<void(const NostrEvent&)> onEvent;
  // Called after every confirmed open, once the subscriptions have been requested again.
  std::function<void()> onConnect;
  // How long a publish waits for the relay's OK.
  Duration publishTimeout = std::chrono::seconds(20);
  // How long an attempt may take from the first byte to the answered open ping.
  Duration openTimeout = std::chrono::seconds(30);

  // Takes nothing; starts (or restarts) the connection loop. Never throws.
  void start();
  // Takes nothing; stops for good: closes the socket with code 1001, invalidates the session
  // and answers every waiting publish with false. Never throws.
  void stop();

  // Takes the listeners this connection must carry; closes, replaces and requests subscriptions
  // so that the relay holds exactly those (finished ones excepted). Never throws.
  void setSubscriptions(const std::vector<Listener>& listeners);
  // Takes an event; returns true when the relay accepted it with an OK frame, false otherwise
  // (not connected, refused, no verdict within publishTimeout, socket failure, stop, or a newer
  // publish of the same event). Never throws.
  QCoro::Task<bool> publish(NostrEvent event);
  // Takes nothing; answers every waiting publish with false.
  void failPendingPublishes();
  // Takes the text of one received message; acts on EVENT, OK, EOSE, CLOSED and AUTH frames and
  // ignores everything else, including malformed text. Never throws.
  void handle(std::string_view text);
  // Takes a challenge; sends one signed kind-22242 answer per listened key (at most 200, and at
  // most 3 challenges per socket). Never throws.
  void answerAuth(const std::string& challenge);

 signals:
  void isConnectedChanged(bool connected);
  void lastErrorChanged();

 private:
  struct Waiting {
    std::uint64_t attempt = 0;
    relay_detail::OneShot<bool> result;
  };

  RelayConnection(std::string url, std::string group, QUrl endpoint, const ProxySetting& proxy,
                  RelayEnvironment environment, std::shared_ptr<RelayBackOff> backOff);

  static QCoro::Task<> run(QPointer<RelayConnection> self,
                           std::shared_ptr<platform::CancelHandle> cancel);
  static QCoro::Task<> keepAlive(QPointer<RelayConnection> self, std::weak_ptr<RelaySocket> socket,
                                 std::shared_ptr<relay_detail::SocketInbox> inbox,
                                 std::shared_ptr<platform::CancelHandle> cancel);
  static QCoro::Task<> expireOpen(platform::Clock* clock, Duration wait,
                                  std::shared_ptr<relay_detail::SocketInbox> inbox,
                                  std::shared_ptr<platform::CancelHandle> cancel);
  static QCoro::Task<> expirePublish(QPointer<RelayConnection> self, std::string eventId,
                                     std::uint64_t attempt);
  static QCoro::Task<> retryAfterAuth(QPointer<RelayConnection> self, std::string wireId,
                                      Listener listener);
  static bool gone(const QPointer<RelayConnection>& self) { return !self || self->dying_; }

  void send(const nlohmann::json& frame);
  void sendRequest(const std::string& wireId, const Listener& listener);
  std::string makeWireId();
  void setConnected(bool connected);
  void setLastError(std::optional<std::string> error);
  void dropSocket();

  void handleEvent(const nlohmann::json& frame);
  void handleOK(const nlohmann::json& frame);
  void handleEndOfStored(const nlohmann::json& frame);
  void handleClosed(const nlohmann::json& frame);

  std::string url_;
  std::string group_;
  QUrl endpoint_;
  RelayEnvironment environment_;
  URLSession session_;
  bool isConnected_ = false;
  std::optional<std::string> lastError_;
  std::optional<std::string> lastRejection_;
  std::shared_ptr<RelaySocket> task_;
  std::shared_ptr<relay_detail::SocketInbox> inbox_;
  std::shared_ptr<platform::CancelHandle> loop_;
  std::shared_ptr<platform::CancelHandle> keepAlive_;
  // Ends the publish time-outs and authentication retries when the connection goes away.
  std::shared_ptr<platform::CancelHandle> lifetime_ = std::make_shared<platform::CancelHandle>();
  std::map<std::string, Listener> subscriptions_;
  std::set<std::string> finished_;
  std::map<std::string, Waiting> waitingForOK_;
  std::uint64_t publishAttempts_ = 0;
  std::shared_ptr<RelayBackOff> backOff_;
  bool stopped_ = false;
  bool dying_ = false;
  int authAnswers_ = 0;
};

}  // namespace ruvo
