#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tor/transports/PtArguments.hpp"

namespace ruvo {

// The transport bridge: for each started pluggable transport ("obfs4", "snowflake") a keyed
// SOCKS5 port on loopback that tor uses as an unmanaged transport. Every connection must carry
// the app's key as the argument "ruvo-key"; the key is stripped and the request, with its other
// arguments, goes on to the transport client's own SOCKS5 port.
//
// The C interface (ruvo_pt.h) drives one process-wide instance; tests make their own with a stub
// client factory.
class TransportBridge {
 public:
  // A running transport client: its loopback SOCKS5 port, and whatever keeps it alive.
  struct Client {
    std::uint16_t socksPort = 0;
    std::shared_ptr<void> keepAlive;
  };
  // Takes a transport name and a state folder; returns its running client. Throws
  // std::runtime_error with the transport's own text.
  using ClientFactory =
      std::function<Client(const std::string& transport, const std::string& stateDirectory)>;

  // Takes nothing; returns a factory that runs Debian's obfs4proxy or snowflake-client.
  static ClientFactory managedClients();
  // Takes nothing; returns the instance behind the C interface (made on first use, never freed).
  static TransportBridge& global();

  // Takes the factory to make transport clients with.
  explicit TransportBridge(ClientFactory factory) : factory_(std::move(factory)) {}
  // Stops every transport (see stop).
  ~TransportBridge();
  TransportBridge(const TransportBridge&) = delete;
  TransportBridge& operator=(const TransportBridge&) = delete;

  // Takes a transport name, a state folder and the key bytes; returns the transport's local
  // SOCKS5 port, or -1 with the last error set. Calls must not overlap. Never throws.
  std::int32_t start(const std::string& transport, const std::string& stateDirectory,
                     const std::string& key) noexcept;
  // Takes a buffer and its length; copies the last error (NUL-terminated, cut to fit) and returns
  // the bytes copied, or the full length for a null buffer or a length below 1. Never throws.
  std::int32_t lastError(char* buffer, std::int32_t length) const noexcept;
  // Takes a transport name; returns its count of connections whose bridge dial succeeded.
  std::int32_t connections(const std::string& transport) const noexcept;
  // Takes nothing; closes every keyed port, ends the connections through them and releases the
  // transport clients. Returns once all of that is done, so a managed client has exited. A later
  // start launches its transport anew. Must not overlap a start. Never throws.
  void stop() noexcept;

  // What a client's SOCKS5 handshake yields: the target exactly as the client sent it (address
  // type, address, port) and the arguments, if the client authenticated with any.
  struct Request {
    std::string target;
    std::optional<PtArguments> arguments;
  };
  // One connection as a handshake sees it: `read` returns exactly the number of bytes asked for,
  // `write` sends all of its bytes; both throw socketio::SocketError when they cannot.
  struct Connection {
    std::function<std::string(std::size_t)> read;
    std::function<void(const std::string&)> write;
  };
  // Takes a client's connection; reads its handshake up to the request, answering the greeting
  // and the authentication. Throws socketio::SocketError for a failed read or write and for a
  // client that breaks the protocol (after the refusal it is owed, where there is one).
  static Request readHandshake(const Connection& client);
  // Takes a transport name and the arguments without the app's key; returns them in the form the
  // transport client reads. Throws std::runtime_error for obfs4 arguments without a cert (or a
  // node id and public key) or a valid iat-mode, and for a text longer than 510 bytes.
  static std::string transportArguments(const std::string& transport, PtArguments arguments);

 private:
  struct Listener;
  std::int32_t fail(const std::string& text) noexcept;
  void acceptLoop(const std::shared_ptr<Listener>& listener);
  void handle(const std::shared_ptr<Listener>& listener, int fd);

  ClientFactory factory_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Listener>> listeners_;
  std::map<std::string, std::int32_t> counters_;
  std::shared_ptr<const std::string> lastError_ = std::make_shared<const std::string>();
};

}  // namespace ruvo
