// Server curation in the test world: probes of the world's relays and file servers and of a relay
// of this suite's own that misbehaves on purpose (on the spare host relay5), the signed server
// list fetched through the logging SOCKS5 proxy, and the relay information document.
//
// The world's proxy admits one identity ("ruvo-world"), while every probe and list fetch asks for
// an isolation identity of its own. The sockets are therefore made by a factory that records the
// identity asked for and carries the connection on the admitted one, through the same proxy.
#include <gtest/gtest.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <regex>

#include "ServerListSigner.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "files/Blossom.hpp"
#include "relay/RelayDocument.hpp"
#include "relay/RelayHealthBook.hpp"
#include "relay/RelayPool.hpp"
#include "relay/ServerListState.hpp"
#include "relay/SignedServerList.hpp"
#include "relay/WorldRoutes.hpp"
#include "world/ScriptedHttps.hpp"
#include "world/World.hpp"

namespace ruvo {
namespace {

using test::ScriptedHttps;
using test::worldTls;

using Json = nlohmann::json;

constexpr int kProbeWaitMs = 120'000;

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  *out = co_await task;
}

// Runs the task on the event loop until it answers; fails the test when it does not in time.
template <typename T>
T await(QCoro::Task<T> task, int waitMs = kProbeWaitMs) {
  auto out = std::make_shared<std::optional<T>>();
  capture(std::move(task), out);
  EXPECT_TRUE(QTest::qWaitFor([&] { return out->has_value(); }, waitMs)) << "no answer in time";
  if (!out->has_value()) throw std::runtime_error("the task did not finish");
  return std::move(**out);
}

// What the code under test asked of the network.
struct Route {
  std::vector<std::string> socksUsers;  // one per socket made on a SOCKS session
  int directSockets = 0;
};

RelayEnvironment worldEnvironment(std::shared_ptr<Route> route) {
  RelayEnvironment environment;
  environment.makeSocket = [route, real = webSocketFactory()](
                               const URLSession& session,
                               const QUrl& endpoint) -> std::unique_ptr<RelaySocket> {
    if (session.isInvalidated() || session.route() != URLSession::Route::socks) {
      if (session.route() == URLSession::Route::direct) ++route->directSockets;
      return real(session, endpoint);
    }
    route->socksUsers.push_back(session.proxy()->user().toStdString());
    return real(makeURLSession(worldProxy(), worldGroup(), session.timeout()), endpoint);
  };
  return environment;
}

bool isIsolationUser(const std::string& user, const std::string& prefix) {
  return std::regex_match(user, std::regex("ruvo-" + prefix + "-[0-9a-f]{12}"));
}

// A relay of this suite on relay5.example:443 (TLS with the world's certificate), reached through
// the world's proxy like any other. It plays a relay that misbehaves as told.
class ScriptedRelay {
 public:
  struct Script {
    std::optional<std::string> refusal;  // answer every EVENT with OK false and this reason
    bool delivers = true;                // pass accepted events on to open subscriptions
    bool keeps = true;                   // answer a REQ by ids with the stored event
    int notices = 0;                     // NOTICE frames before the answer to a list REQ
    std::optional<Json> listEvent;       // the answer to a REQ for kind 30078
  };

  ScriptedRelay() : server_("relay5", QWebSocketServer::SecureMode) {
    server_.setSslConfiguration(worldTls());
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] { accept(); });
  }

  // Takes nothing; starts or stops listening on relay5's address. Throws when it cannot listen.
  void listen() {
    if (!server_.listen(QHostAddress("127.0.0.6"), 443)) {
      throw std::runtime_error("cannot listen on relay5.example:443");
    }
  }
  void close() {
    server_.close();
    sockets_.clear();
  }

  Script script;
  std::vector<Json> received;  // every EVENT sent to this relay

 private:
  struct Peer {
    std::unique_ptr<QWebSocket> socket;
    std::vector<std::string> subscriptions;
  };

  void accept() {
    while (server_.hasPendingConnections()) {
      auto peer = std::make_shared<Peer>();
      peer->socket.reset(server_.nextPendingConnection());
      QWebSocket* raw = peer->socket.get();
      QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                       [this, peer](const QString& text) { answer(*peer, text.toStdString()); });
      sockets_.push_back(peer);
    }
  }

  static void send(Peer& peer, const Json& frame) {
    peer.socket->sendTextMessage(QString::fromStdString(frame.dump()));
  }

  void answer(Peer& peer, const std::string& text) {
    const Json frame = Json::parse(text, nullptr, false);
    if (!frame.is_array() || frame.empty() || !frame[0].is_string()) return;
    if (frame[0] == "EVENT" && frame.size() >= 2) {
      const Json& event = frame[1];
      received.push_back(event);
      if (script.refusal) {
        send(peer, {"OK", event["id"], false, *script.refusal});
        return;
      }
      send(peer, {"OK", event["id"], true, ""});
      if (script.delivers && event["kind"] != NostrEvent::kindDeletion) {
        for (const auto& subscription : peer.subscriptions)
          send(peer, {"EVENT", subscription, event});
      }
    } else if (frame[0] == "REQ" && frame.size() >= 3) {
      const std::string id = frame[1].get<std::string>();
      const Json& filter = frame[2];
      if (filter.contains("ids")) {
        for (const auto& event : received) {
          if (script.keeps && event["id"] == filter["ids"][0]) send(peer, {"EVENT", id, event});
        }
      } else if (filter.contains("kinds") && filter["kinds"][0] == NostrEvent::kindServerList) {
        for (int i = 0; i < script.notices; ++i) send(peer, {"NOTICE", "not yet"});
        if (script.listEvent) send(peer, {"EVENT", id, *script.listEvent});
      } else {
        peer.subscriptions.push_back(id);
      }
      send(peer, {"EOSE", id});
    }
  }

  QWebSocketServer server_;
  std::vector<std::shared_ptr<Peer>> sockets_;
};

class CurationWorld : public ::testing::Test {
 protected:
  std::shared_ptr<Route> route = std::make_shared<Route>();

  std::optional<ProbeOutcome> probeRelay(const std::string& url) {
    return await(RelayHealthBook::checkRelay(url, worldProxy(), 7, {}, worldEnvironment(route)));
  }
  std::optional<NostrEvent> fetchList(const std::string& url, const std::string& publisher) {
    return await(SignedServerList::fetch(url, worldProxy(), publisher, {}, worldEnvironment(route)),
                 60'000);
  }
};

TEST_F(CurationWorld, AHealthyRelayPassesTheProbeOnIsolationsOfItsOwn) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  // The relay honours deletion requests: the probe's sealed event is gone once it is done.
  const auto sealedEvents = [&] {
    const auto events = world.relayEvents("relay1");
    return std::count_if(events.begin(), events.end(),
                         [](const Json& event) { return event["kind"] == NostrEvent::kindSealed; });
  };
  const auto sealedBefore = sealedEvents();

  EXPECT_EQ(probeRelay(relayURL("relay1")), ProbeOutcome::success());

  // The probe's connection and its read-back each asked for a fresh "check-" identity.
  ASSERT_EQ(route->socksUsers.size(), 2u);
  EXPECT_TRUE(isIsolationUser(route->socksUsers[0], "check")) << route->socksUsers[0];
  EXPECT_TRUE(isIsolationUser(route->socksUsers[1], "check")) << route->socksUsers[1];
  EXPECT_NE(route->socksUsers[0], route->socksUsers[1]);
  EXPECT_EQ(route->directSockets, 0);
  EXPECT_EQ(sealedEvents(), sealedBefore) << "the probe's event was not deleted";
}

TEST_F(CurationWorld, MisbehavingRelaysGiveEachFailureOutcome) {
  RUVO_REQUIRE_WORLD();
  ScriptedRelay relay;
  relay.listen();
  const std::string url = "wss://relay5.example";
  struct Case {
    const char* name;
    ScriptedRelay::Script script;
    ProbeOutcome expected;
  };
  ScriptedRelay::Script refuses, silent, forgetful, behaves;
  refuses.refusal = "blocked: not from here";
  silent.delivers = false;
  forgetful.keeps = false;
  const Case cases[] = {
      {"refuses", refuses,
       ProbeOutcome::failed(RelayCheckError::rejected("blocked: not from here"))},
      {"never delivers", silent, ProbeOutcome::failed(RelayCheckError::notReturned())},
      {"delivers but keeps nothing", forgetful, ProbeOutcome::failed(RelayCheckError::notStored())},
      {"behaves", behaves, ProbeOutcome::success()},
  };
  for (const auto& [name, script, expected] : cases) {
    relay.script = script;
    relay.received.clear();
    EXPECT_EQ(probeRelay(url), expected) << name;
    const bool accepted = !script.refusal.has_value();
    // A deletion request follows every accepted test event, none a refused one.
    const auto kinds = [&] {
      std::vector<std::int64_t> out;
      for (const auto& event : relay.received) out.push_back(event["kind"].get<std::int64_t>());
      return out;
    }();
    const std::vector<std::int64_t> expectedKinds =
        accepted ? std::vector<std::int64_t>{1059, 5} : std::vector<std::int64_t>{1059};
    EXPECT_EQ(kinds, expectedKinds) << name;
  }

  relay.close();
  EXPECT_EQ(probeRelay(url), ProbeOutcome::failed(RelayCheckError::unreachable()));
  const auto sockets = route->socksUsers.size();
  EXPECT_EQ(probeRelay("ws://relay1.example"),
            ProbeOutcome::failed(RelayCheckError::unreachable()));
  EXPECT_EQ(route->socksUsers.size(), sockets) << "an unusable address opens no socket";
}

TEST_F(CurationWorld, ASignedListPublishedOnARelayIsFetchedThroughTheProxyAndMerged) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const test::ListSigner signer;
  const SchnorrKey publisher = SchnorrKey::fromSeed(randomBytes(32));
  const auto keys = test::keysFor(signer, publisher);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const Json list = {{"version", 3},
                     {"relays", {test::entry("wss://relay.listed-example.org", "listed")}},
                     {"fileServers", {test::entry("https://files.listed-example.org", "listed")}}};
  const NostrEvent event = test::listEvent(signer, list, now, publisher);

  RelayPool pool;
  pool.setProxy(worldProxy());
  pool.sendTargets = {{worldGroup(), {relayURL("relay1")}}};
  pool.apply();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.connectedCount() == 1; }, 30'000));
  EXPECT_EQ(await(pool.publish(event, {relayURL("relay1")}, worldGroup()), 30'000), 1);

  const auto logBefore = world.socksLog().size();
  const auto fetched = fetchList(relayURL("relay1"), keys.publisher);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, event);
  ServerListState state;
  const Date today = Date(std::chrono::system_clock::now());
  ASSERT_TRUE(state.accept(*fetched, keys, today));
  const ServerCatalog merged =
      ServerCatalog::relays().merging(state, ServerCatalog::Kind::relays, true, today);
  EXPECT_EQ(merged.listed, std::vector<std::string>{"wss://relay.listed-example.org"});
  EXPECT_EQ(merged.info("wss://relay.listed-example.org")->operatorID, "listed");
  EXPECT_EQ(state.allURLs(), (std::set<std::string>{"https://files.listed-example.org",
                                                    "wss://relay.listed-example.org"}));

  // A second fetch presents another identity; both went through the proxy to relay1 by name.
  ASSERT_TRUE(fetchList(relayURL("relay1"), keys.publisher));
  ASSERT_EQ(route->socksUsers.size(), 2u);
  EXPECT_TRUE(isIsolationUser(route->socksUsers[0], "list")) << route->socksUsers[0];
  EXPECT_TRUE(isIsolationUser(route->socksUsers[1], "list")) << route->socksUsers[1];
  EXPECT_NE(route->socksUsers[0], route->socksUsers[1]);
  const auto log = world.socksLog();
  EXPECT_EQ(std::count_if(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end(),
                          [](const World::SocksConnect& entry) {
                            return entry.target == "relay1.example:443" && entry.auth == "ok";
                          }),
            2);
  EXPECT_EQ(route->directSockets, 0);
}

TEST_F(CurationWorld, ListsFromUnknownKeysOlderVersionsOrOverTheLimitsAreRefused) {
  RUVO_REQUIRE_WORLD();
  ScriptedRelay relay;
  relay.listen();
  const std::string url = "wss://relay5.example";
  const test::ListSigner signer;
  const test::ListSigner stranger;
  const auto keys = test::keysFor(signer);
  const Date today = Date(std::chrono::system_clock::now());
  const auto listOf = [](int version, int relays) {
    Json entries = Json::array();
    for (int i = 0; i < relays; ++i) {
      entries.push_back(test::entry("wss://r" + std::to_string(i) + ".listed-example.org"));
    }
    return Json{{"version", version}, {"relays", entries}};
  };
  // Takes the event the relay serves; returns whether the state took it.
  ServerListState state;
  const auto offer = [&](const NostrEvent& event) {
    relay.script.listEvent = event.toJson();
    const auto fetched = fetchList(url, keys.publisher);
    EXPECT_TRUE(fetched) << "the relay served the event";
    return fetched && state.accept(*fetched, keys, today);
  };

  EXPECT_TRUE(offer(test::listEvent(signer, listOf(5, 2))));
  const ServerListState accepted = state;
  EXPECT_FALSE(offer(test::listEvent(stranger, listOf(6, 2)))) << "signed by an unknown key";
  EXPECT_FALSE(offer(test::listEvent(signer, listOf(4, 2)))) << "an older version";
  EXPECT_FALSE(offer(test::listEvent(signer, listOf(5, 3)))) << "the same version again";
  EXPECT_FALSE(offer(test::listEvent(signer, listOf(7, 33)))) << "33 entries";
  Json padded = listOf(8, 1);
  padded["padding"] = std::string(SignedServerList::kMaximumListSize, ' ');
  EXPECT_FALSE(offer(test::listEvent(signer, padded))) << "a list over 65,536 bytes";
  NostrEvent oversized = NostrEvent::sign(
      test::publisherKey(), 1'800'000'000, NostrEvent::kindServerList, {{"d", "ruvo-servers-2"}},
      std::string(SignedServerList::kMaximumContentSize + 1, ' ') +
          signer.content(listOf(9, 1).dump()));
  EXPECT_FALSE(offer(oversized)) << "content over 131,072 bytes";
  EXPECT_EQ(state, accepted) << "a refused list changes nothing";

  // Four notices before the event are passed over; five end the fetch.
  relay.script.listEvent = test::listEvent(signer, listOf(10, 1)).toJson();
  relay.script.notices = 4;
  EXPECT_TRUE(fetchList(url, keys.publisher));
  relay.script.notices = 5;
  EXPECT_FALSE(fetchList(url, keys.publisher));
}

TEST_F(CurationWorld, NoListFetchOpensASocketOnTheDirectRoute) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const auto logBefore = world.socksLog().size();
  for (const auto& proxy : {ProxySetting::direct(), ProxySetting::offline()}) {
    EXPECT_FALSE(await(SignedServerList::fetch(relayURL("relay1"), proxy, std::string(64, 'a'), {},
                                               worldEnvironment(route)),
                       10'000));
  }
  EXPECT_EQ(route->directSockets, 0);
  EXPECT_TRUE(route->socksUsers.empty());
  EXPECT_EQ(world.socksLog().size(), logBefore);
}

TEST_F(CurationWorld, FileServerProbeSucceedsAndDetectsCorruption) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  // The proxy admits no probe identity, so the file servers are probed on the direct route.
  const std::string url = world.fileServer("files2").url.toStdString();
  const auto probe = [&] {
    return await(RelayHealthBook::checkFileServer(url, ProxySetting::direct()));
  };
  EXPECT_EQ(probe(), ProbeOutcome::success());

  struct Case {
    World::Fault fault;
    const char* method;
    RelayCheckError::Case expected;
  };
  const Case cases[] = {
      {World::Fault::CorruptBody, "GET", RelayCheckError::Case::notReturned},
      {World::Fault::WrongHash, "PUT", RelayCheckError::Case::notReturned},
      {World::Fault::Error500, "PUT", RelayCheckError::Case::rejected},
      {World::Fault::Drop, "PUT", RelayCheckError::Case::unreachable},
  };
  for (const auto& [fault, method, expected] : cases) {
    World::FaultSetting setting;
    setting.fault = fault;
    setting.methods = {method};  // until cleared: the platform may send a dropped PUT again
    world.setFileServerFault("files2", setting);
    const auto outcome = probe();
    world.clearFileServerFault("files2");
    ASSERT_TRUE(outcome) << method;
    EXPECT_TRUE(outcome->failure) << method << " " << static_cast<int>(fault);
    if (outcome->failure) {
      EXPECT_EQ(outcome->failure->errorCase(), expected) << method;
    }
  }
  // A failing deletion does not change a success.
  World::FaultSetting failingDelete;
  failingDelete.fault = World::Fault::Error500;
  failingDelete.methods = {"DELETE"};
  failingDelete.times = 1;
  world.setFileServerFault("files2", failingDelete);
  EXPECT_EQ(probe(), ProbeOutcome::success());
  world.clearFileServerFault("files2");
}

TEST_F(CurationWorld, FileServerProbeFetchesTheBlobOnlyFromTheServersOwnHost) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  std::map<QByteArray, QByteArray> blobs;
  // A server that names a third party's address for the blob it stored.
  ScriptedHttps server([&](const QByteArray& method, const QByteArray& path,
                           const QByteArray& body) -> ScriptedHttps::Reply {
    if (method == "PUT" && path == "/upload") {
      const std::string hash = Blossom::sha256Hex(Bytes(body.begin(), body.end()));
      blobs[QByteArray::fromStdString(hash)] = body;
      const Json descriptor = {{"url", world.fileServer("files1").url.toStdString() + "/" + hash},
                               {"sha256", hash},
                               {"size", body.size()}};
      return {200, QByteArray::fromStdString(descriptor.dump())};
    }
    if (method == "GET" && blobs.contains(path.mid(1))) return {200, blobs[path.mid(1)]};
    if (method == "DELETE") return {200, {}};
    return {404, {}};
  });
  const auto filesBefore = world.fileServerLog("files1").size();
  EXPECT_EQ(
      await(RelayHealthBook::checkFileServer("https://relay5.example", ProxySetting::direct())),
      ProbeOutcome::success());
  ASSERT_GE(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].first, "GET") << "the blob was fetched from the server itself";
  EXPECT_EQ(world.fileServerLog("files1").size(), filesBefore) << "the third party saw nothing";
}

TEST_F(CurationWorld, RelayDocumentBodiesAreCappedAt64KiB) {
  RUVO_REQUIRE_WORLD();
  QByteArray body;
  ScriptedHttps server([&](const QByteArray&, const QByteArray&, const QByteArray&) {
    return ScriptedHttps::Reply{200, body};
  });
  const auto documentOfSize = [&](qsizetype size) {
    const QByteArray start = R"({"name":"big","description":")";
    body = start + QByteArray(size - start.size() - 2, 'x') + "\"}";
    return await(RelayDocument::fetch("wss://relay5.example", ProxySetting::direct(), {}), 60'000);
  };
  const auto exact = documentOfSize(65'536);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->name, "big");
  EXPECT_FALSE(documentOfSize(65'537));

  // On the direct route, a relay that only the signed list names is never asked.
  const test::ListSigner signer;
  ServerListState state;
  ASSERT_TRUE(state.accept(
      test::listEvent(signer, {{"version", 1}, {"relays", {test::entry("wss://relay5.example")}}}),
      test::keysFor(signer), Date(std::chrono::system_clock::now())));
  const auto asked = server.requests.size();
  EXPECT_FALSE(
      await(RelayDocument::fetch("wss://relay5.example", ProxySetting::direct(), state), 10'000));
  EXPECT_EQ(server.requests.size(), asked);
}

TEST_F(CurationWorld, RelayDocumentIsFetchedUnlessTheRouteForbidsIt) {
  RUVO_REQUIRE_WORLD();
  const std::string relay1 = relayURL("relay1");
  const auto document = await(RelayDocument::fetch(relay1, ProxySetting::direct(), {}), 60'000);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->name, "Ruvo test world relay1");
  EXPECT_EQ(document->software, "@nostr-relay/core");
  EXPECT_FALSE(await(RelayDocument::fetch(relay1, ProxySetting::offline(), {}), 10'000));
}

}  // namespace
}  // namespace ruvo
