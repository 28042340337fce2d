// Sessions carry the proxy identity of their isolation group on every socket, and an offline
// session never reaches a socket at all.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <regex>

#include "relay/RelayTestSupport.hpp"
#include "relay/URLSession.hpp"

namespace ruvo {
namespace {

using test::pump;

TEST(URLSession, SocksIdentityFollowsTheIsolationGroup) {
  const auto withPassword = ProxySetting::socks("socks.example", 1080, "pw");
  const auto a1 = makeURLSession(withPassword, "alice");
  const auto a2 = makeURLSession(withPassword, "alice");
  const auto b = makeURLSession(withPassword, "bob");
  ASSERT_TRUE(a1.proxy() && a2.proxy() && b.proxy());
  EXPECT_EQ(a1.proxy()->user(), "ruvo-alice");
  EXPECT_EQ(a1.proxy()->password(), "pw");
  EXPECT_EQ(*a1.proxy(), *a2.proxy());
  EXPECT_EQ(b.proxy()->user(), "ruvo-bob");
  EXPECT_EQ(b.proxy()->password(), "pw");
  EXPECT_EQ(a1.proxy()->type(), QNetworkProxy::Socks5Proxy);
  EXPECT_EQ(a1.proxy()->hostName(), "socks.example");
  EXPECT_TRUE(a1.proxy()->capabilities() & QNetworkProxy::HostNameLookupCapability)
      << "names are resolved by the proxy";
  EXPECT_EQ(makeURLSession(withPassword, "").proxy()->user(), "ruvo-");

  const auto noPassword = ProxySetting::socks("socks.example", 1080);
  const auto p1 = makeURLSession(noPassword, "alice");
  const auto p2 = makeURLSession(noPassword, "alice");
  EXPECT_EQ(p1.proxy()->user(), p2.proxy()->user());
  EXPECT_NE(p1.proxy()->password(), p2.proxy()->password());
  EXPECT_TRUE(std::regex_match(p1.proxy()->password().toStdString(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(makeURLSession(ProxySetting::socks("h", 0, "x"), "g").proxy()->port(), 9);

  auto socket = a1.makeWebSocket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->proxy(), *a1.proxy()) << "the proxy is on the socket itself";
}

TEST(URLSession, DirectSetsAnExplicitNoProxyOnItsObjects) {
  const auto session = makeURLSession(ProxySetting::direct(), "g");
  EXPECT_EQ(session.route(), URLSession::Route::direct);
  EXPECT_FALSE(session.proxy());
  auto socket = session.makeWebSocket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->proxy().type(), QNetworkProxy::NoProxy)
      << "so that an application-wide proxy is never used";
  EXPECT_EQ(session.makeAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
}

TEST(URLSession, OfflineOpensNoSocketAndFailsRequestsInProcess) {
  const auto session = makeURLSession(ProxySetting::offline(), "g");
  EXPECT_EQ(session.route(), URLSession::Route::offline);
  EXPECT_FALSE(session.proxy()) << "no local proxy port that another process could own";
  EXPECT_EQ(session.makeWebSocket(), nullptr);
  EXPECT_EQ(webSocketFactory()(session, QUrl("wss://relay.example")), nullptr);

  auto manager = session.makeAccessManager();
  std::unique_ptr<QNetworkReply> reply(
      manager->get(session.request(QUrl("https://files.example/x"))));
  bool finished = false;
  QObject::connect(reply.get(), &QNetworkReply::finished, [&] { finished = true; });
  pump();
  EXPECT_TRUE(finished);
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
}

TEST(URLSession, RequestsCarryTheHeadersAndTheOptionalTimeout) {
  const auto headers = defaultRequestHeaders();
  EXPECT_TRUE(std::regex_match(
      headers.at("User-Agent"),
      std::regex(R"(Mozilla/5\.0 \(Macintosh; Intel Mac OS X 10_15_7\) AppleWebKit/605\.1\.15 )"
                 R"(\(KHTML, like Gecko\) Version/\d+\.\d+ Safari/605\.1\.15)")));
  EXPECT_EQ(headers.at("Accept-Language"), "en-US,en;q=0.9");

  const auto plain = makeURLSession(ProxySetting::direct(), "g");
  const auto request = plain.request(QUrl("https://files.example"));
  EXPECT_EQ(request.rawHeader("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(request.transferTimeout(), QNetworkRequest().transferTimeout());
  const auto timed = makeURLSession(ProxySetting::direct(), "g", std::chrono::seconds(20));
  EXPECT_EQ(timed.request(QUrl("https://files.example")).transferTimeout(), 20'000);
}

TEST(ProxySetting, EqualityDistinguishesAnAbsentFromAnEmptyPassword) {
  EXPECT_EQ(ProxySetting::socks("h", 1, "p"), ProxySetting::socks("h", 1, "p"));
  EXPECT_NE(ProxySetting::socks("h", 1), ProxySetting::socks("h", 1, ""));
  EXPECT_NE(ProxySetting::socks("h", 1, "p"), ProxySetting::socks("h", 2, "p"));
  EXPECT_NE(ProxySetting::direct(), ProxySetting::offline());
  EXPECT_EQ(ProxySetting::offline(), ProxySetting::offline());
}

}  // namespace
}  // namespace ruvo
