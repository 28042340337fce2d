#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/dns/DohResolver.hpp"

namespace ruvo::platform::dns {

// A SOCKS5 proxy (RFC 1928) on 127.0.0.1 that resolves the names it is asked to connect to
// through a HostResolver (the DNS-over-HTTPS resolver) and connects to them itself, so the
// direct route's connections get encrypted name resolution without a system-wide setting.
//
// It takes CONNECT requests for domain names and IPv4 or IPv6 literals (literals are used as
// they are); a name is connected at its A addresses, in answer order, then at its AAAA addresses.
// Every client must use user name and password authentication (RFC 1929): any user name (the
// relay layer varies it to isolate sessions) with the password of this shim, which is random per
// instance, so another local user cannot borrow the shim. Connections from anywhere but loopback
// are closed unanswered. Lives on the thread that uses it (the main thread).
class ResolvingSocksShim : public QObject {
  Q_OBJECT

 public:
  // Longest wait for one address to accept the connection.
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
  // Longest time a client may take from connecting to sending its complete request.
  static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{30000};

  // Takes the resolver (kept by reference; it must outlive the shim), the connect and handshake
  // limits, and the parent. Draws the password. Never throws beyond allocation.
  explicit ResolvingSocksShim(HostResolver& resolver,
                              std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout,
                              std::chrono::milliseconds handshakeTimeout = kDefaultHandshakeTimeout,
                              QObject* parent = nullptr);
  // Stops listening and closes every connection.
  ~ResolvingSocksShim() override;

  // Takes nothing; starts listening on 127.0.0.1 at a port the system picks, unless already
  // listening. Returns the port. Throws std::runtime_error with the system's text when the
  // listener cannot be opened.
  quint16 listen();
  // Takes nothing; returns the port listened on, or 0 when not listening.
  quint16 port() const;
  // Takes nothing; returns the password every client must give (32 hex digits).
  const QString& password() const noexcept { return password_; }
  // Takes nothing; stops listening and closes every connection; listen() may start again (at
  // another port). Idempotent.
  void close();

  // The client's messages before its connection is made, in their order.
  enum class HandshakeStage { greeting, authentication, request };
  // One message read from the front of a client's buffer.
  struct HandshakeMessage {
    enum class Kind {
      incomplete,          // more bytes are needed
      broken,              // breaks the protocol; no reply fits
      noPasswordMethod,    // a greeting that does not offer user name and password
      greeting,            // a greeting that offers them
      credentials,         // user name and password
      unsupportedAddress,  // a request with an unknown address type (may be incomplete)
      unsupportedCommand,  // a complete request for another command than CONNECT
      unusableName,        // a complete CONNECT to an empty name or one holding a NUL byte
      connect,             // a complete CONNECT to an address or a name
    };
    Kind kind = Kind::incomplete;
    qsizetype length = 0;                 // bytes the message takes (greeting to connect)
    QByteArray password;                  // credentials
    std::optional<QHostAddress> address;  // connect to an address literal
    QByteArray name;                      // connect to a name
    quint16 port = 0;                     // connect
  };
  // Takes the stage and the bytes received and not yet taken; returns the message at their start.
  // Never throws beyond allocation.
  static HandshakeMessage readHandshake(HandshakeStage stage, const QByteArray& buffer);

 private:
  void acceptPending();

  HostResolver& resolver_;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds handshakeTimeout_;
  QString password_;
  QTcpServer server_;
};

}  // namespace ruvo::platform::dns
