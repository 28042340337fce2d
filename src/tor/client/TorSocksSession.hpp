#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tor/client/TorState.hpp"

namespace ruvo {

// One connection of the Tor component's SOCKS5 front: greeting, user name and password,
// request, the wait for a ready client, the stream through tor, and the relay. Lives on the
// front's thread; every step is driven by socket readiness or a timer, never by a blocking call.
class TorSocksSession : public QObject {
  Q_OBJECT

 public:
  // How long a request may wait for Tor to become ready before it gets a general failure.
  static constexpr std::chrono::seconds kReadyWaitLimit{120};
  static constexpr std::chrono::milliseconds kReadyPollInterval{250};

  // Takes the accepted socket (non-blocking; the session owns it), the component's state and
  // the longest wait for a ready client.
  TorSocksSession(int fd, TorState& state, std::chrono::milliseconds readyWaitLimit,
                  QObject* parent);
  ~TorSocksSession() override;

  // The client's messages before its stream is asked for, in their order.
  enum class ClientStage { greeting, authentication, request };
  // One message read from the start of a client's bytes.
  struct ClientMessage {
    enum class Kind {
      incomplete,          // more bytes are needed
      broken,              // breaks the protocol; closed unanswered
      noPasswordMethod,    // a greeting that does not offer user name and password
      greeting,            // a greeting that offers them
      credentials,         // user name and password (the version byte is not checked)
      unsupportedCommand,  // a request for another command than CONNECT (may be incomplete)
      connect,             // a complete CONNECT request
    };
    Kind kind = Kind::incomplete;
    std::size_t length = 0;  // bytes the message takes (greeting to connect)
    std::string userName;    // credentials: as sent
    std::string password;    // credentials: as sent
    std::string host;        // connect: the address as text, or the name as lossy UTF-8
    std::uint16_t port = 0;  // connect
  };
  // Takes the stage and the bytes received and not yet taken; returns the message at their start.
  // Never throws beyond allocation.
  static ClientMessage readClientMessage(ClientStage stage, const std::string& in);

 signals:
  void finished();

 private:
  enum class Stage {
    Greeting,
    Authentication,
    Request,
    Waiting,
    TorGreeting,
    TorAuth,
    TorReply,
    Relay,
    Closing
  };

  struct Side {
    int fd = -1;
    std::string in;
    std::string out;
    bool ended = false;     // its read side reached the end of the stream
    bool shutDown = false;  // our writes to it are shut down
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
  };

  void watch(Side& side);
  void onReadable(Side& side);
  void onWritable(Side& side);
  void advance();
  bool advanceLocal();
  bool advanceTor();
  void send(Side& side, const std::string& bytes);
  void flush(Side& side);
  void replyAndClose(std::uint8_t code);
  void closeNow();
  void checkReady();
  void openTorStream();
  void torStreamFailed(const std::string& why);
  void pumpRelay();
  void updateNotifiers();

  TorState& state_;
  Stage stage_ = Stage::Greeting;
  Side local_;
  Side tor_;
  std::string userName_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::shared_ptr<const TorClientHandle> client_;
  QTimer readyTimer_;
  std::chrono::milliseconds readyWaitLimit_;
  std::chrono::steady_clock::time_point waitDeadline_;
  bool finished_ = false;
};

}  // namespace ruvo
