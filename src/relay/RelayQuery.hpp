#pragma once

#include <QUrl>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "platform/Clock.hpp"
#include "relay/Awaitables.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/URLSession.hpp"

namespace ruvo {

// One short exchange with a relay outside any relay connection: a socket of its own, one request,
// then the answers read one at a time. Every wait (the open included) is bounded, every answer is
// capped in size, and a cancel handle ends the exchange at once. The session is invalidated and
// the socket cancelled when the query goes away; no CLOSE frame is ever sent.
class RelayQuery {
 public:
  using Duration = platform::Clock::Duration;

  // Takes the session, the relay endpoint, the environment, the bound of each wait, the largest
  // answer taken and an optional cancel handle. Makes no socket yet. Never throws.
  RelayQuery(URLSession session, QUrl endpoint, RelayEnvironment environment, Duration wait,
             std::size_t maximumMessageSize, std::shared_ptr<platform::CancelHandle> cancel);
  ~RelayQuery();
  RelayQuery(const RelayQuery&) = delete;
  RelayQuery& operator=(const RelayQuery&) = delete;

  // Takes nothing; opens the socket and waits for the handshake; returns false when the session
  // may open none, the open fails or takes too long, or the query was cancelled. Never throws.
  QCoro::Task<bool> open();
  // Takes a text; sends it as one text message. Never throws.
  void send(const std::string& text);
  // Takes nothing; returns the next text message, or nothing for a failure, a time-out, a binary
  // or oversized message, or cancellation. Never throws.
  QCoro::Task<std::optional<std::string>> next();
  // Takes nothing; returns whether the cancel handle has fired.
  bool isCancelled() const noexcept { return cancel_ && cancel_->isCancelled(); }

 private:
  QCoro::Task<RelaySocket::Event> nextEvent();

  URLSession session_;
  QUrl endpoint_;
  RelayEnvironment environment_;
  Duration wait_;
  std::size_t maximumMessageSize_;
  std::shared_ptr<platform::CancelHandle> cancel_;
  std::optional<std::uint64_t> waker_;
  std::shared_ptr<relay_detail::SocketInbox> inbox_ = std::make_shared<relay_detail::SocketInbox>();
  std::unique_ptr<RelaySocket> socket_;
};

}  // namespace ruvo
