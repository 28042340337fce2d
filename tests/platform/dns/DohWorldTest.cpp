// Encrypted DNS in the test world: unbound's DNS-over-HTTPS listener on doh.example, started by
// this suite with the world's certificate, serves names under dohonly.example that the world's
// hosts file does not know; the resolver finds them by the resolver's name and by fixed address,
// and the SOCKS5 shim reaches the world's relays by them. unbound's log shows every query.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>

#include "DnsTestSupport.hpp"
#include "DohServer.hpp"
#include "platform/dns/ResolvingSocksShim.hpp"
#include "world/World.hpp"

namespace ruvo::platform::dns {
namespace {

using namespace std::chrono_literals;
using test::DohServer;
using test::kDohAddress;
using test::runLookup;
using test::spinUntil;
using test::worldAddress;

class DohWorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (World::inside()) server_ = new DohServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ASSERT_TRUE(server_->problem.empty()) << server_->problem;
  }

  static DohServer* server_;
};

DohServer* DohWorldTest::server_ = nullptr;

std::vector<QString> texts(const test::LookupOutcome& outcome) {
  std::vector<QString> out;
  for (const QHostAddress& address : outcome.addresses) out.push_back(address.toString());
  return out;
}

TEST_F(DohWorldTest, ResolvesNamesOnlyTheResolverKnowsByItsNameAndByFixedAddress) {
  // The system's resolver (the world's hosts file) does not know these names.
  EXPECT_NE(QHostInfo::fromName(QStringLiteral("relay1.dohonly.example")).error(),
            QHostInfo::NoError);

  DohResolver byName;
  byName.setConfiguration(DohResolver::Configuration{server_->url().toStdString(), {}});
  const std::vector<QString> relay1{worldAddress(QStringLiteral("relay1.example"))};
  const auto a = runLookup(byName, QStringLiteral("relay1.dohonly.example"), RecordType::A);
  EXPECT_FALSE(a.error) << a.what;
  EXPECT_EQ(texts(a), relay1);
  const auto alias = runLookup(byName, QStringLiteral("alias.dohonly.example"), RecordType::A);
  EXPECT_EQ(texts(alias), relay1) << alias.what;
  const auto v6 = runLookup(byName, QStringLiteral("v6only.dohonly.example"), RecordType::AAAA);
  EXPECT_EQ(texts(v6), std::vector<QString>{"::1"}) << v6.what;
  const auto missing = runLookup(byName, QStringLiteral("missing.dohonly.example"), RecordType::A);
  EXPECT_FALSE(missing.error) << missing.what;
  EXPECT_TRUE(missing.addresses.empty());

  // Fixed addresses, as the named providers have: the first refuses, the second answers; the
  // certificate is checked against the URL's host although the connection goes to an address.
  const std::string refusing = "127.0.0.29:" + std::to_string(server_->port);
  const std::string serving = kDohAddress.toStdString() + ":" + std::to_string(server_->port);
  DohResolver pinned;
  pinned.setConfiguration(
      DohResolver::Configuration{server_->url().toStdString(), {refusing, serving}});
  const auto relay2 = runLookup(pinned, QStringLiteral("relay2.dohonly.example"), RecordType::A);
  EXPECT_EQ(texts(relay2), std::vector<QString>{worldAddress(QStringLiteral("relay2.example"))})
      << relay2.what;

  pinned.setConfiguration(DohResolver::Configuration{
      server_->url(QStringLiteral("not-in-the-certificate.example")).toStdString(), {serving}});
  const auto wrongName = runLookup(pinned, QStringLiteral("relay2.dohonly.example"), RecordType::A);
  EXPECT_EQ(wrongName.error, DnsError::Kind::transport) << wrongName.what;
  EXPECT_TRUE(wrongName.addresses.empty());

  for (const char* query :
       {"relay1.dohonly.example. A", "alias.dohonly.example. A", "v6only.dohonly.example. AAAA",
        "missing.dohonly.example. A", "relay2.dohonly.example. A"}) {
    EXPECT_TRUE(server_->logged(QString::fromLatin1(query))) << query;
  }
}

TEST_F(DohWorldTest, GivesUpOnAResolverThatNeverAnswers) {
  QTcpServer silent;  // accepts and never speaks, not even TLS
  ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.31")), 0));
  DohResolver resolver(500ms);
  resolver.setConfiguration(DohResolver::Configuration{
      server_->url().toStdString(), {"127.0.0.31:" + std::to_string(silent.serverPort())}});
  QElapsedTimer timer;
  timer.start();
  const auto outcome = runLookup(resolver, QStringLiteral("relay1.dohonly.example"), RecordType::A);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.error, DnsError::Kind::timeout) << outcome.what;
  EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(DohWorldTest, ShimReachesRelaysByNamesOnlyTheResolverKnows) {
  DohResolver resolver;
  resolver.setConfiguration(DohResolver::Configuration{server_->url().toStdString(), {}});
  ResolvingSocksShim shim(resolver);
  QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), shim.listen(),
                      QStringLiteral("ruvo-world-check"), shim.password());
  proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                        QNetworkProxy::HostNameLookupCapability);

  // A Nostr exchange with relay1 on its plain port: the relay answers a subscription.
  QWebSocket socket;
  socket.setProxy(proxy);
  QStringList frames;
  QObject::connect(&socket, &QWebSocket::textMessageReceived,
                   [&](const QString& text) { frames << text; });
  QObject::connect(&socket, &QWebSocket::connected, [&] {
    socket.sendTextMessage(QStringLiteral(R"(["REQ","doh-check",{"limit":1}])"));
  });
  socket.open(QUrl(QStringLiteral("ws://relay1.dohonly.example:8080")));
  EXPECT_TRUE(spinUntil(
      [&] { return frames.join('\n').contains(QStringLiteral(R"(["EOSE","doh-check"])")); }, 20s))
      << socket.errorString().toStdString() << " " << frames.join('\n').toStdString();
  socket.close();

  // TLS to relay2 at its public port, its certificate checked as relay2.example.
  QSslSocket tls;
  tls.setProxy(proxy);
  tls.setPeerVerifyName(QStringLiteral("relay2.example"));
  tls.connectToHostEncrypted(QStringLiteral("relay2.dohonly.example"), 443);
  EXPECT_TRUE(spinUntil([&] { return tls.isEncrypted(); }, 20s)) << tls.errorString().toStdString();
  tls.abort();

  EXPECT_TRUE(server_->logged(QStringLiteral("relay1.dohonly.example. A")));
  EXPECT_TRUE(server_->logged(QStringLiteral("relay2.dohonly.example. A")));
}

}  // namespace
}  // namespace ruvo::platform::dns
