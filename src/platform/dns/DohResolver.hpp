#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "platform/dns/DnsMessage.hpp"

class QNetworkAccessManager;

namespace ruvo::platform::dns {

// Turns a host name into addresses of one type. The SOCKS5 shim resolves through this, so tests
// can give it addresses without a resolver server.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Takes an ASCII host name (punycode for international names) and a record type; returns the
  // name's addresses of that type, empty when the name does not exist or has none. Throws
  // DnsError for every other outcome.
  virtual QCoro::Task<std::vector<QHostAddress>> lookup(QString name, RecordType type) = 0;
};

// A DNS-over-HTTPS client (RFC 8484): each lookup POSTs one wire-format query with the content
// type "application/dns-message" and reads one answer. Lives on the thread that uses it (the main
// thread). It reaches the resolver directly, never through a proxy, keeps no cookies, follows no
// redirects, and caches no answers, so a new configuration applies to the very next lookup.
class DohResolver : public QObject, public HostResolver {
  Q_OBJECT

 public:
  // The resolver to use: its query URL ("https" with a host) and, for resolvers with fixed
  // addresses, those addresses as "host:port" texts (IPv6 in brackets). With addresses, the
  // resolver is reached at them, in order, and the URL's host is still the name sent for TLS
  // (SNI) and checked against its certificate; without, the URL's host is looked up by the
  // system, as for any other connection.
  struct Configuration {
    std::string url;
    std::vector<std::string> serverAddresses;
    bool operator==(const Configuration&) const = default;
  };

  // Longest time one lookup may take, every fixed address and alias re-query included.
  static constexpr std::chrono::milliseconds kDefaultTimeout{8000};

  // Takes the longest time of a lookup and the parent. Starts with no configuration. Never throws
  // beyond allocation.
  explicit DohResolver(std::chrono::milliseconds timeout = kDefaultTimeout,
                       QObject* parent = nullptr);
  ~DohResolver() override;

  // Takes a configuration, or none to stop resolving; lookups started afterwards use it, those
  // under way finish with the one they began with. Open connections to the previous resolver are
  // dropped. Throws std::invalid_argument when the URL is not "https" with a host or a server
  // address is not an IP address with a port; the previous configuration then stays.
  void setConfiguration(std::optional<Configuration> configuration);
  // Takes nothing; returns the configuration in use, or none.
  const std::optional<Configuration>& configuration() const noexcept { return configuration_; }

  // Takes a host name and a record type; asks the configured resolver and follows an alias whose
  // target the answer leaves out by asking again for the target. Returns the addresses (empty
  // when the name does not exist or has none of the type). An IP literal is returned as it is
  // when its family matches the type, without a query. Throws DnsError: noResolver without a
  // configuration, invalidName, timeout, transport (no fixed address or URL host answered with
  // HTTP 200 and the content type "application/dns-message"), malformed, serverFailure.
  QCoro::Task<std::vector<QHostAddress>> lookup(QString name, RecordType type) override;

 private:
  struct Endpoint {
    QUrl url;            // where the request goes (the fixed address in place of the host)
    QString verifyName;  // the name for SNI and the certificate, when it differs from url's host
  };

  static std::vector<Endpoint> endpointsOf(const Configuration& configuration);
  static QCoro::Task<Bytes> exchange(std::shared_ptr<QNetworkAccessManager> manager,
                                     std::vector<Endpoint> endpoints, Bytes query,
                                     std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds timeout_;
  std::optional<Configuration> configuration_;
  std::vector<Endpoint> endpoints_;
  // Shared with the lookups under way, so they end by their deadline even after this object is
  // gone.
  std::shared_ptr<QNetworkAccessManager> manager_;
};

}  // namespace ruvo::platform::dns
