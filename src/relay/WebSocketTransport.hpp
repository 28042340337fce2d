#pragma once

#include <QPointer>
#include <QUrl>
#include <memory>

#include "relay/RelaySocket.hpp"

class QWebSocket;

namespace ruvo {

// A RelaySocket over QWebSocket. Signals reach the sink through queued connections, so no event
// arrives inside a call the connection makes on the socket.
class WebSocketTransport final : public RelaySocket {
 public:
  static constexpr qint64 kMaximumMessageSize = 1'048'576;

  // Takes a socket made by a session and the endpoint; owns the socket from now on.
  WebSocketTransport(std::unique_ptr<QWebSocket> socket, QNetworkRequest request);
  ~WebSocketTransport() override;

  void open(Sink sink) override;
  void sendText(const std::string& text) override;
  void ping() override;
  void close(std::uint16_t code) override;

 private:
  QPointer<QWebSocket> socket_;
  QNetworkRequest request_;
  std::shared_ptr<Sink> sink_;
  bool closing_ = false;
};

}  // namespace ruvo
