#pragma once

#include <QObject>
#include <QThread>
#include <cstdint>

#include <chrono>

#include "tor/client/TorSocksSession.hpp"
#include "tor/client/TorState.hpp"

class QSocketNotifier;

namespace ruvo {

// The Tor component's local SOCKS5 port: a listener on 127.0.0.1 whose connections are served
// (TorSocksSession) on one thread of its own, "ruvo-tor-proxy", that interleaves them all.
class TorSocksFront : public QObject {
  Q_OBJECT

 public:
  // Takes the component's state, which must outlive the front, and how long a request may wait
  // for a ready client.
  explicit TorSocksFront(
      TorState& state, std::chrono::milliseconds readyWaitLimit = TorSocksSession::kReadyWaitLimit);
  // Stops the thread; open connections are closed.
  ~TorSocksFront() override;

  // Takes nothing; binds 127.0.0.1 at a port the system picks and starts serving on the
  // front's thread. Returns the port, or -3 when the bound port cannot be read. Throws
  // std::runtime_error with the system's text when the listener cannot be opened.
  std::int32_t listen();

 private:
  Q_INVOKABLE void begin();
  Q_INVOKABLE void end();
  void acceptPending();

  TorState& state_;
  std::chrono::milliseconds readyWaitLimit_;
  QThread thread_;
  int listener_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ruvo
