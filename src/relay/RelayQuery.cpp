#include "relay/RelayQuery.hpp"

namespace ruvo {

namespace {

using Event = RelaySocket::Event;

QCoro::Task<> expire(platform::Clock* clock, platform::Clock::Duration wait,
                     std::shared_ptr<relay_detail::SocketInbox> inbox,
                     std::shared_ptr<platform::CancelHandle> stop) {
  auto sleeping = clock->sleep(wait, stop);
  const bool elapsed = co_await sleeping;
  if (elapsed) inbox->push({Event::Type::failed, "timed out"});
}

}  // namespace

RelayQuery::RelayQuery(URLSession session, QUrl endpoint, RelayEnvironment environment,
                       Duration wait, std::size_t maximumMessageSize,
                       std::shared_ptr<platform::CancelHandle> cancel)
    : session_(std::move(session)),
      endpoint_(std::move(endpoint)),
      environment_(std::move(environment)),
      wait_(wait),
      maximumMessageSize_(maximumMessageSize),
      cancel_(std::move(cancel)) {
  if (cancel_) {
    std::weak_ptr<relay_detail::SocketInbox> inbox = inbox_;
    waker_ = cancel_->addWaker([inbox] {
      if (auto alive = inbox.lock()) alive->push({Event::Type::failed, "cancelled"});
    });
  }
}

RelayQuery::~RelayQuery() {
  if (cancel_ && waker_) cancel_->removeWaker(*waker_);
  socket_.reset();
  session_.invalidate();
}

QCoro::Task<RelaySocket::Event> RelayQuery::nextEvent() {
  auto stop = std::make_shared<platform::CancelHandle>();
  expire(environment_.clock, wait_, inbox_, stop);
  auto waiting = inbox_->next();
  Event event = co_await waiting;
  stop->cancel();
  co_return event;
}

QCoro::Task<bool> RelayQuery::open() {
  if (isCancelled()) co_return false;
  socket_ = environment_.makeSocket(session_, endpoint_);
  if (!socket_) co_return false;
  std::weak_ptr<relay_detail::SocketInbox> inbox = inbox_;
  socket_->open([inbox](Event event) {
    if (auto alive = inbox.lock()) alive->push(std::move(event));
  });
  for (;;) {
    auto waiting = nextEvent();
    const Event event = co_await waiting;
    if (event.type == Event::Type::opened) co_return !isCancelled();
    if (event.type == Event::Type::failed) co_return false;
  }
}

void RelayQuery::send(const std::string& text) {
  if (socket_) socket_->sendText(text);
}

QCoro::Task<std::optional<std::string>> RelayQuery::next() {
  if (!socket_ || isCancelled()) co_return std::nullopt;
  for (;;) {
    auto waiting = nextEvent();
    Event event = co_await waiting;
    switch (event.type) {
      case Event::Type::text:
        if (event.text.size() > maximumMessageSize_) co_return std::nullopt;
        co_return std::move(event.text);
      case Event::Type::pong:
      case Event::Type::opened:
        continue;
      case Event::Type::binary:
      case Event::Type::failed:
        co_return std::nullopt;
    }
  }
}

}  // namespace ruvo
