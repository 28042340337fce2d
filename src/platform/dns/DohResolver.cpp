#include "platform/dns/DohResolver.hpp"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <coroutine>
#include <stdexcept>

namespace ruvo::platform::dns {

namespace {

constexpr const char* kContentType = "application/dns-message";
// How many times an alias whose target the answer leaves out is asked for again.
constexpr int kMaxAliasQueries = 8;

// Suspends until the reply has finished; resumes from the event loop, never inside the signal.
class ReplyFinished {
 public:
  explicit ReplyFinished(QNetworkReply& reply) noexcept : reply_(&reply) {}
  bool await_ready() const noexcept { return reply_->isFinished(); }
  void await_suspend(std::coroutine_handle<> waiter) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        reply_, &QNetworkReply::finished, reply_, [reply = reply_, waiter, connection] {
          QObject::disconnect(*connection);
          QMetaObject::invokeMethod(
              reply, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        });
  }
  void await_resume() const noexcept {}

 private:
  QNetworkReply* reply_;
};

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const noexcept {
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
};

std::string lowerNoDot(const QString& name) {
  QString text = name.toLower();
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text.toStdString();
}

// The content type without parameters, compared without regard to case.
bool isDnsMessage(const QVariant& contentType) {
  const QString type = contentType.toString().section(QLatin1Char(';'), 0, 0).trimmed();
  return type.compare(QLatin1String(kContentType), Qt::CaseInsensitive) == 0;
}

}  // namespace

DohResolver::DohResolver(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      timeout_(timeout),
      manager_(new QNetworkAccessManager, [](QNetworkAccessManager* manager) {
        // The last holder may be a lookup resuming inside one of the manager's replies.
        manager->deleteLater();
      }) {
  // The resolver is part of the direct route: an application-wide proxy must not apply to it.
  manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

DohResolver::~DohResolver() = default;

std::vector<DohResolver::Endpoint> DohResolver::endpointsOf(const Configuration& configuration) {
  const QUrl url(QString::fromStdString(configuration.url), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    throw std::invalid_argument("DNS-over-HTTPS URL is not an https URL with a host: " +
                                configuration.url);
  }
  std::vector<Endpoint> endpoints;
  if (configuration.serverAddresses.empty()) {
    endpoints.push_back({url, {}});
    return endpoints;
  }
  for (const std::string& text : configuration.serverAddresses) {
    const QUrl parsed(QStringLiteral("https://") + QString::fromStdString(text), QUrl::StrictMode);
    const QHostAddress address(parsed.host());
    if (!parsed.isValid() || address.isNull() || parsed.port() <= 0 || !parsed.path().isEmpty() ||
        !parsed.userInfo().isEmpty()) {
      throw std::invalid_argument("resolver address is not an IP address with a port: " + text);
    }
    QUrl target = url;
    target.setHost(address.toString());
    target.setPort(parsed.port());
    endpoints.push_back({target, url.host()});
  }
  return endpoints;
}

void DohResolver::setConfiguration(std::optional<Configuration> configuration) {
  std::vector<Endpoint> endpoints;
  if (configuration) endpoints = endpointsOf(*configuration);
  configuration_ = std::move(configuration);
  endpoints_ = std::move(endpoints);
  // A kept-alive connection to the previous resolver must not carry the next query.
  manager_->clearConnectionCache();
}

QCoro::Task<std::vector<QHostAddress>> DohResolver::lookup(QString name, RecordType type) {
  QString bare = name;
  if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
    bare = bare.mid(1, bare.size() - 2);
  }
  const QHostAddress literal(bare);
  if (!literal.isNull()) {
    const bool wanted = type == RecordType::A ? literal.protocol() == QAbstractSocket::IPv4Protocol
                                              : literal.protocol() == QAbstractSocket::IPv6Protocol;
    co_return wanted ? std::vector<QHostAddress>{literal} : std::vector<QHostAddress>{};
  }
  if (!configuration_) throw DnsError(DnsError::Kind::noResolver, "no DNS resolver configured");

  // Everything the lookup needs is taken now: a later configuration or the end of this object
  // does not change a lookup under way.
  const std::shared_ptr<QNetworkAccessManager> manager = manager_;
  const std::vector<Endpoint> endpoints = endpoints_;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::string current = name.toStdString();
  for (int round = 0;; ++round) {
    const Bytes query = DnsMessage::buildQuery(current, type);
    QCoro::Task<Bytes> exchanged = exchange(manager, endpoints, query, deadline);
    const Bytes body = co_await exchanged;
    DnsAnswer answer = DnsMessage::parseAnswer(body, current, type);
    if (!answer.addresses.empty() || answer.nameError ||
        answer.canonicalName == lowerNoDot(QString::fromStdString(current))) {
      co_return std::move(answer.addresses);
    }
    // The answer names an alias but not its addresses (a resolver that serves the alias from
    // local data does this): ask for the alias's target.
    if (round == kMaxAliasQueries) {
      throw DnsError(DnsError::Kind::malformed,
                     "alias chain of " + name.toStdString() + " does not end in an address");
    }
    current = answer.canonicalName;
  }
}

QCoro::Task<Bytes> DohResolver::exchange(std::shared_ptr<QNetworkAccessManager> manager,
                                         std::vector<Endpoint> endpoints, Bytes query,
                                         std::chrono::steady_clock::time_point deadline) {
  const QByteArray body(reinterpret_cast<const char*>(query.data()),
                        static_cast<qsizetype>(query.size()));
  DnsError::Kind lastKind = DnsError::Kind::transport;
  std::string lastError = "no resolver address";
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lastKind = DnsError::Kind::timeout;
      lastError = "DNS-over-HTTPS lookup timed out";
      break;
    }
    // The time left is shared among the addresses still to try, so one address that swallows
    // packets leaves time for the next.
    const auto budget =
        std::max<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                (deadline - now) / (endpoints.size() - i)),
                                            std::chrono::milliseconds{1});

    const Endpoint& endpoint = endpoints[i];
    QNetworkRequest request(endpoint.url);
    if (!endpoint.verifyName.isEmpty()) {
      request.setPeerVerifyName(endpoint.verifyName);
      const int port = endpoint.url.port(443);
      request.setRawHeader(
          "Host", (port == 443 ? endpoint.verifyName
                               : endpoint.verifyName + QLatin1Char(':') + QString::number(port))
                      .toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
    request.setRawHeader("Accept", kContentType);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager->post(request, body));
    struct Outcome {
      bool timedOut = false;
      bool tooLong = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    QNetworkReply* raw = reply.get();
    QTimer::singleShot(budget, raw, [raw, outcome] {
      outcome->timedOut = true;
      raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, outcome](qint64 received) {
      if (received > static_cast<qint64>(DnsMessage::kMaxMessageSize) && !raw->isFinished()) {
        outcome->tooLong = true;
        raw->abort();
      }
    });
    co_await ReplyFinished(*raw);

    const std::string where = endpoint.url.toString().toStdString();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (outcome->timedOut) {
      lastKind = DnsError::Kind::timeout;
      lastError = "no answer from " + where + " in time";
    } else if (outcome->tooLong) {
      lastKind = DnsError::Kind::malformed;
      lastError = "answer from " + where + " longer than a DNS message";
    } else if (raw->error() != QNetworkReply::NoError || status.toInt() != 200) {
      lastKind = DnsError::Kind::transport;
      lastError = where + ": " +
                  (status.isValid() ? "HTTP status " + std::to_string(status.toInt())
                                    : raw->errorString().toStdString());
    } else if (!isDnsMessage(raw->header(QNetworkRequest::ContentTypeHeader))) {
      lastKind = DnsError::Kind::transport;
      lastError = where + " answered with another content type than " + kContentType;
    } else {
      const QByteArray answer = raw->readAll();
      if (answer.size() > static_cast<qsizetype>(DnsMessage::kMaxMessageSize)) {
        throw DnsError(DnsError::Kind::malformed, "answer longer than a DNS message");
      }
      co_return Bytes(answer.begin(), answer.end());
    }
  }
  throw DnsError(lastKind, lastError);
}

}  // namespace ruvo::platform::dns
