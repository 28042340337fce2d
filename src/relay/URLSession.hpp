#pragma once

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "relay/ProxySetting.hpp"
#include "relay/RelayRandom.hpp"

class QNetworkAccessManager;
class QWebSocket;

namespace ruvo {

// What every network object of one caller shares: browser-like headers, an optional request
// timeout and the proxy route. The proxy is set on each socket or access manager this session
// makes, never application-wide; host names are resolved by the proxy. An offline session opens
// no socket at all: it makes no WebSocket, and its access managers fail every request in-process.
class URLSession {
 public:
  enum class Route { direct, socks, offline };

  Route route() const noexcept { return route_; }
  // The SOCKS5 proxy (user "ruvo-" + group, password), present only for the socks route.
  const std::optional<QNetworkProxy>& proxy() const noexcept { return proxy_; }
  const std::map<std::string, std::string>& headers() const noexcept { return headers_; }
  std::optional<std::chrono::milliseconds> timeout() const noexcept { return timeout_; }

  // Takes a URL; returns a request that carries the session's headers (and timeout, if any).
  QNetworkRequest request(const QUrl& url) const;
  // Takes nothing; returns a WebSocket with the session's proxy on itself, or nullptr when the
  // session is offline or invalidated. Never throws beyond allocation.
  std::unique_ptr<QWebSocket> makeWebSocket() const;
  // Takes nothing; returns an access manager without cookies or cache, with the session's proxy
  // and timeout on itself; offline or invalidated, every request it makes fails at once.
  std::unique_ptr<QNetworkAccessManager> makeAccessManager() const;

  // Takes nothing; after it the session makes no working socket or manager any more.
  void invalidate() noexcept { invalidated_ = true; }
  bool isInvalidated() const noexcept { return invalidated_; }

 private:
  friend URLSession makeURLSession(const ProxySetting&, const std::string&,
                                   std::optional<std::chrono::milliseconds>, RelayRandom&);
  Route route_ = Route::direct;
  std::optional<QNetworkProxy> proxy_;
  std::map<std::string, std::string> headers_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool invalidated_ = false;
};

// Takes nothing; returns the two headers every request and WebSocket handshake carries
// ("User-Agent" and "Accept-Language"). Never throws beyond allocation.
std::map<std::string, std::string> defaultRequestHeaders();

// Takes the proxy, the isolation group, an optional request timeout and the randomness for a
// missing proxy password; returns a new session. Never throws beyond allocation.
URLSession makeURLSession(const ProxySetting& proxy, const std::string& isolation,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                          RelayRandom& random = RelayRandom::system());

// Takes nothing; has Qt load its TLS library and make its default TLS configuration on a worker
// thread, once per process, so that the first socket made on the GUI thread finds them ready
// instead of making them in its own turn. Opens no connection. Never throws.
void prepareTlsAhead() noexcept;

}  // namespace ruvo
