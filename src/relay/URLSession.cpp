#include "relay/URLSession.hpp"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QThreadPool>
#include <QWebSocket>

#include <atomic>

#include "crypto/Hex.hpp"

namespace ruvo {

namespace {

// Keeps no cookie, ever.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The answer of an offline session to every request: an error, delivered from the event loop
// like a real failure, without a socket ever being opened.
class RefusedReply final : public QNetworkReply {
 public:
  RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
               QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setOpenMode(QIODevice::ReadOnly);
    QMetaObject::invokeMethod(
        this,
        [this] {
          setError(QNetworkReply::UnknownNetworkError, kOfflineText);
          setFinished(true);
          emit errorOccurred(QNetworkReply::UnknownNetworkError);
          emit finished();
        },
        Qt::QueuedConnection);
  }
  void abort() override {}
  qint64 bytesAvailable() const override { return 0; }

  static inline const QString kOfflineText =
      QStringLiteral("The network is switched off: nothing may leave this machine.");

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

// An access manager whose requests never reach a socket.
class OfflineAccessManager final : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice*) override {
    return new RefusedReply(operation, request, this);
  }
};

// The operating system's version as "major.minor" ("12.0" when it names only a major number).
std::string systemVersion() {
  static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
  const auto match = pattern.match(QSysInfo::productVersion());
  if (!match.hasMatch()) return "0.0";
  const QString minor = match.captured(2).isEmpty() ? QStringLiteral("0") : match.captured(2);
  return (QString::number(match.captured(1).toLongLong()) + "." +
          QString::number(minor.toLongLong()))
      .toStdString();
}

}  // namespace

std::map<std::string, std::string> defaultRequestHeaders() {
  return {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/" +
           systemVersion() + " Safari/605.1.15"},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
}

URLSession makeURLSession(const ProxySetting& proxy, const std::string& isolation,
                          std::optional<std::chrono::milliseconds> timeout, RelayRandom& random) {
  URLSession session;
  session.headers_ = defaultRequestHeaders();
  session.timeout_ = timeout;
  const auto socksProxy = [&](const ProxySetting::Socks& socks) {
    QNetworkProxy networkProxy(QNetworkProxy::Socks5Proxy, QString::fromStdString(socks.host),
                               socks.port == 0 ? quint16{9} : socks.port);
    networkProxy.setUser(QString::fromStdString("ruvo-" + isolation));
    networkProxy.setPassword(
        QString::fromStdString(socks.password ? *socks.password : hexString(random.bytes(8))));
    // Names go to the proxy unresolved: no local DNS lookup betrays the destination.
    networkProxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                                 QNetworkProxy::HostNameLookupCapability);
    return networkProxy;
  };
  if (const auto* direct = std::get_if<ProxySetting::Direct>(&proxy.value)) {
    session.route_ = URLSession::Route::direct;
    // Encrypted name resolution: the shim looks the name up and connects to the address itself.
    if (direct->resolver) session.proxy_ = socksProxy(*direct->resolver);
  } else if (proxy.isOffline()) {
    // Deliberately no proxy object: a SOCKS5 proxy on a local port would hand every host name
    // and stream to whatever process listens there.
    session.route_ = URLSession::Route::offline;
  } else {
    session.route_ = URLSession::Route::socks;
    session.proxy_ = socksProxy(*proxy.socksSetting());
  }
  return session;
}

QNetworkRequest URLSession::request(const QUrl& url) const {
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers_) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  if (timeout_) request.setTransferTimeout(static_cast<int>(timeout_->count()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  return request;
}

std::unique_ptr<QWebSocket> URLSession::makeWebSocket() const {
  if (route_ == Route::offline || invalidated_) return nullptr;
  auto socket = std::make_unique<QWebSocket>();
  socket->setProxy(proxy_ ? *proxy_ : QNetworkProxy(QNetworkProxy::NoProxy));
  return socket;
}

std::unique_ptr<QNetworkAccessManager> URLSession::makeAccessManager() const {
  std::unique_ptr<QNetworkAccessManager> manager;
  if (route_ == Route::offline || invalidated_) {
    manager = std::make_unique<OfflineAccessManager>();
  } else {
    manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(proxy_ ? *proxy_ : QNetworkProxy(QNetworkProxy::NoProxy));
  }
  manager->setCookieJar(new NoCookieJar(manager.get()));
  if (timeout_) manager->setTransferTimeout(static_cast<int>(timeout_->count()));
  return manager;
}

void prepareTlsAhead() noexcept {
  static std::atomic_flag started;
  if (started.test_and_set()) return;
  try {
    // Qt makes both under its own locks: a socket made meanwhile waits for them, no longer.
    QThreadPool::globalInstance()->start([] { (void)QSslConfiguration::defaultConfiguration(); });
  } catch (const std::exception&) {
    // The first socket makes them, as without this.
  }
}

}  // namespace ruvo
