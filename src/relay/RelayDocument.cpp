#include "relay/RelayDocument.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "crypto/Hex.hpp"
#include "protocol/ServerAddressPolicy.hpp"
#include "relay/Awaitables.hpp"
#include "relay/ServerListState.hpp"

namespace ruvo {

namespace {

constexpr int kRequestIntervalMs = 60'000;

}  // namespace

std::optional<RelayDocument> RelayDocument::fromJSON(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  RelayDocument document;
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"name", &document.name},
      {"description", &document.description},
      {"contact", &document.contact},
      {"software", &document.software},
      {"terms_of_service", &document.terms_of_service},
      {"privacy_policy", &document.privacy_policy},
  };
  for (const auto& [key, field] : fields) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) continue;
    if (!found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  return document;
}

std::optional<std::string> relayDocumentURL(std::string_view relayURL) {
  if (!URLParts::parse(relayURL)) return std::nullopt;
  QUrl url(QString::fromUtf8(relayURL.data(), static_cast<qsizetype>(relayURL.size())),
           QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  url.setScheme("https");
  url.setUserInfo({});
  url.setQuery(QString());
  url.setFragment(QString());
  if (!url.isValid()) return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

QCoro::Task<std::optional<RelayDocument>> RelayDocument::fetch(std::string relayURL,
                                                               ProxySetting proxy,
                                                               ServerListState serverList,
                                                               RelayEnvironment environment) {
  if (proxy.isOffline()) co_return std::nullopt;
  const auto address = relayDocumentURL(relayURL);
  if (!address) co_return std::nullopt;
  // A server that only the signed list names must never see this machine's own address.
  if (proxy.isDirect() && serverList.allURLs().contains(relayURL)) co_return std::nullopt;
  try {
    const std::string group = "info-" + hexString(environment.random->bytes(6));
    URLSession session = makeURLSession(proxy, group, std::chrono::milliseconds(kRequestTimeoutMs),
                                        *environment.random);
    std::unique_ptr<QNetworkAccessManager> manager = session.makeAccessManager();
    QNetworkRequest request = session.request(QUrl(QString::fromStdString(*address)));
    request.setRawHeader("Accept", "application/nostr+json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::PreferNetwork);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));

    relay_detail::OneShot<bool> finished;
    auto body = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, oversized] {
      body->append(raw->readAll());
      if (body->size() > static_cast<qsizetype>(kMaximumBodySize)) {
        *oversized = true;
        raw->abort();
      }
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [raw, body, finished]() mutable {
      body->append(raw->readAll());
      finished.resolve(true);
    });
    QTimer::singleShot(kRequestIntervalMs, raw, [raw] { raw->abort(); });
    auto waiting = finished.wait();
    co_await waiting;
    session.invalidate();

    // The status is not looked at: an error page that happens to be a document is a document.
    const bool answered = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
                          raw->error() != QNetworkReply::OperationCanceledError && !*oversized;
    if (!answered || body->size() > static_cast<qsizetype>(kMaximumBodySize)) {
      co_return std::nullopt;
    }
    co_return fromJSON(std::string_view(body->constData(), static_cast<std::size_t>(body->size())));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace ruvo
