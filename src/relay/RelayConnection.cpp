#include "relay/RelayConnection.hpp"

#include <algorithm>

#include "crypto/Hex.hpp"
#include "protocol/ServerAddressPolicy.hpp"

namespace ruvo {

namespace {

using Event = RelaySocket::Event;
using relay_detail::ResumeOnce;
using relay_detail::SocketInbox;

const char* const kOfflineText = "The network is switched off: nothing may leave this machine.";
const char* const kCancelledText = "The connection was cancelled.";
const char* const kOpenTimeoutText = "The relay did not answer in time.";
const char* const kPongTimeoutText = "The relay did not answer a ping in time.";

}  // namespace

std::unique_ptr<RelayConnection> RelayConnection::make(const std::string& url,
                                                       const std::string& group,
                                                       const ProxySetting& proxy,
                                                       RelayEnvironment environment,
                                                       std::shared_ptr<RelayBackOff> backOff) {
  if (!isValidRelayURL(url)) return nullptr;
  QUrl endpoint(QString::fromStdString(url), QUrl::StrictMode);
  if (!endpoint.isValid() || endpoint.host().isEmpty()) return nullptr;
  if (!backOff) backOff = std::make_shared<RelayBackOff>();
  return std::unique_ptr<RelayConnection>(new RelayConnection(
      url, group, std::move(endpoint), proxy, std::move(environment), std::move(backOff)));
}

RelayConnection::RelayConnection(std::string url, std::string group, QUrl endpoint,
                                 const ProxySetting& proxy, RelayEnvironment environment,
                                 std::shared_ptr<RelayBackOff> backOff)
    : url_(std::move(url)),
      group_(std::move(group)),
      endpoint_(std::move(endpoint)),
      environment_(std::move(environment)),
      session_(makeURLSession(proxy, group_, std::nullopt, *environment_.random)),
      backOff_(std::move(backOff)) {}

RelayConnection::~RelayConnection() {
  // Tasks that wake up from here on see `dying_` (or a null pointer) and end without effect.
  dying_ = true;
  stopped_ = true;
  if (loop_) loop_->cancel();
  if (keepAlive_) keepAlive_->cancel();
  lifetime_->cancel();
  task_.reset();
  failPendingPublishes();
}

void RelayConnection::start() {
  stopped_ = false;
  if (loop_) loop_->cancel();
  loop_ = std::make_shared<platform::CancelHandle>();
  run(QPointer<RelayConnection>(this), loop_);
}

void RelayConnection::stop() {
  stopped_ = true;
  // A back-off sleep ends here at once; an attempt in progress ends from the event loop.
  if (loop_) loop_->cancel();
  if (task_) task_->close(kGoingAway);
  session_.invalidate();
  setConnected(false);
  failPendingPublishes();
}

void RelayConnection::setConnected(bool connected) {
  if (isConnected_ == connected) return;
  isConnected_ = connected;
  emit isConnectedChanged(connected);
}

void RelayConnection::setLastError(std::optional<std::string> error) {
  if (lastError_ == error) return;
  lastError_ = std::move(error);
  emit lastErrorChanged();
}

void RelayConnection::failPendingPublishes() {
  auto waiting = std::move(waitingForOK_);
  waitingForOK_.clear();
  for (auto& entry : waiting) entry.second.result.resolve(false);
}

void RelayConnection::dropSocket() { task_.reset(); }

QCoro::Task<> RelayConnection::expireOpen(platform::Clock* clock, Duration wait,
                                          std::shared_ptr<SocketInbox> inbox,
                                          std::shared_ptr<platform::CancelHandle> cancel) {
  auto sleeping = clock->sleep(wait, cancel);
  if (co_await sleeping) inbox->push({Event::Type::failed, kOpenTimeoutText});
}

QCoro::Task<> RelayConnection::run(QPointer<RelayConnection> self,
                                   std::shared_ptr<platform::CancelHandle> cancel) {
  platform::Clock* clock = self->environment_.clock;
  const std::shared_ptr<RelayBackOff> backOff = self->backOff_;
  while (!gone(self) && !self->stopped_ && !cancel->isCancelled()) {
    // A relay that failed is left alone until its retry, also by a connection made since.
    while (backOff->nextAttempt() > clock->continuousNow()) {
      auto resting = clock->sleep(backOff->nextAttempt() - clock->continuousNow(), cancel);
      co_await resting;
      if (gone(self)) co_return;
      if (self->stopped_ || cancel->isCancelled()) co_return;
    }

    // Connecting: a socket of its own for every attempt, its events queued in its own inbox.
    auto inbox = std::make_shared<SocketInbox>();
    std::shared_ptr<RelaySocket> socket =
        self->environment_.makeSocket(self->session_, self->endpoint_);
    self->task_ = socket;
    self->inbox_ = inbox;
    const auto waker = cancel->addWaker([inbox] {
      inbox->push({Event::Type::failed, kCancelledText});
    });
    const auto releaseSocket = [&] {
      if (!gone(self) && self->task_ == socket) self->dropSocket();
      socket.reset();
    };
    if (socket) {
      socket->open([inbox](Event event) { inbox->push(std::move(event)); });
    } else {
      inbox->push({Event::Type::failed, kOfflineText});
    }

    // The open counts once the relay has answered a ping, within openTimeout.
    auto openWait = std::make_shared<platform::CancelHandle>();
    expireOpen(clock, self->openTimeout, inbox, openWait);
    std::vector<std::string> early;
    std::optional<std::string> failure;
    bool pinged = false;
    for (;;) {
      auto next = inbox->next();
      Event event = co_await next;
      if (gone(self)) {
        openWait->cancel();
        co_return;
      }
      if (event.type == Event::Type::opened && socket && !pinged) {
        pinged = true;
        socket->ping();
      } else if (event.type == Event::Type::pong && pinged) {
        break;
      } else if (event.type == Event::Type::text) {
        early.push_back(std::move(event.text));
      } else if (event.type == Event::Type::failed) {
        failure = std::move(event.text);
        break;
      }
    }
    openWait->cancel();

    if (failure) {
      self->setLastError(std::move(failure));
      self->setConnected(false);
      self->failPendingPublishes();
      releaseSocket();
    } else {
      const Duration openedAt = clock->continuousNow();
      self->setConnected(true);
      self->authAnswers_ = 0;
      self->setLastError(std::nullopt);
      for (const auto& [wireId, listener] : self->subscriptions_) {
        self->sendRequest(wireId, listener);
      }
      if (auto onConnect = self->onConnect) onConnect();
      if (gone(self)) co_return;
      auto keepAliveCancel = std::make_shared<platform::CancelHandle>();
      self->keepAlive_ = keepAliveCancel;
      keepAlive(self, socket, inbox, keepAliveCancel);
      // Frames that arrived before the open was confirmed are read now, in order.
      for (const std::string& text : early) {
        self->handle(text);
        if (gone(self)) co_return;
      }
      bool violated = false;
      while (!cancel->isCancelled()) {
        auto next = inbox->next();
        Event event = co_await next;
        if (gone(self)) co_return;
        if (event.type == Event::Type::text) {
          self->handle(event.text);
          if (gone(self)) co_return;
        } else if (event.type == Event::Type::failed) {
          violated = event.violation;
          self->setLastError(std::move(event.text));
          break;
        }
      }
      // An open that ends within seconds or in a broken protocol proves nothing: such a relay is
      // retried as slowly as one that never opens, instead of every few seconds for ever.
      if (!violated && clock->continuousNow() - openedAt >= RelayBackOff::kSteadyAfter) {
        backOff->stayedUp();
      }
      keepAliveCancel->cancel();
      self->setConnected(false);
      self->failPendingPublishes();
      releaseSocket();
    }
    cancel->removeWaker(waker);

    // Back-off: 2, 4, 8, ... 120 s; a stop during the sleep ends the loop.
    if (self->stopped_ || cancel->isCancelled()) co_return;
    const Duration now = clock->continuousNow();
    auto waiting = clock->sleep(backOff->failed(now) - now, cancel);
    co_await waiting;
    if (gone(self)) co_return;
  }
}

QCoro::Task<> RelayConnection::keepAlive(QPointer<RelayConnection> self,
                                         std::weak_ptr<RelaySocket> socket,
                                         std::shared_ptr<SocketInbox> inbox,
                                         std::shared_ptr<platform::CancelHandle> cancel) {
  platform::Clock* clock = self->environment_.clock;
  for (;;) {
    if (cancel->isCancelled()) co_return;
    // 30 s between pings: 10 s of quiet, then a 20 s wait for the pong that is never shortened.
    auto quiet = clock->sleep(kFirstPingAfter, cancel);
    co_await quiet;
    if (cancel->isCancelled()) co_return;
    auto once = std::make_shared<ResumeOnce>();
    {
      auto live = socket.lock();
      if (!live) co_return;
      inbox->pongClaim = once;
      live->ping();
    }
    auto pongWait = clock->sleep(kPongWait, cancel);
    co_await pongWait;
    if (cancel->isCancelled()) co_return;
    if (once->claim()) {
      if (auto live = socket.lock()) live->close(kGoingAway);
      inbox->push({Event::Type::failed, kPongTimeoutText});
      co_return;
    }
  }
}

}  // namespace ruvo
