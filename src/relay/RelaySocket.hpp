#pragma once

#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/URLSession.hpp"

namespace ruvo {

// One WebSocket to a relay as a relay connection sees it. Events are delivered through the sink
// from the event loop, never from inside a call on the socket. Destroying the socket cancels it
// (a graceful close already under way is allowed to finish).
class RelaySocket {
 public:
  struct Event {
    enum class Type { opened, text, binary, pong, failed };
    Type type = Type::failed;
    std::string text;  // the message for `text`, the error description for `failed`
    // For `failed`: the socket was closed because the protocol was broken (a message over the
    // size limit, a malformed frame, text that is not UTF-8), which an early retry meets again.
    bool violation = false;
  };
  using Sink = std::function<void(Event)>;

  virtual ~RelaySocket() = default;
  // Takes the sink; starts connecting. Never throws.
  virtual void open(Sink sink) = 0;
  // Takes a text; sends it as one text message (lost when the socket is not open).
  virtual void sendText(const std::string& text) = 0;
  // Sends one ping; its pong arrives as a `pong` event.
  virtual void ping() = 0;
  // Takes a close code; starts a graceful close.
  virtual void close(std::uint16_t code) = 0;
};

// Takes a connection's session and the relay endpoint; returns its socket, or nullptr when the
// session may open none (offline or invalidated).
using RelaySocketFactory =
    std::function<std::unique_ptr<RelaySocket>(const URLSession& session, const QUrl& endpoint)>;

// Takes nothing; returns the factory of real WebSockets (QWebSocket, message size limited to
// 1,048,576 bytes, proxy and headers from the session).
RelaySocketFactory webSocketFactory();

}  // namespace ruvo
