// Qt's own network stack against the world's servers, the way the app will use it: a WebSocket
// and an access manager, each with the authenticated SOCKS5 proxy set on itself, over TLS that
// trusts the world's CA through the system store alone. Also the world's own tools, read as the
// tests read them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTest>
#include <QWebSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "world/World.hpp"

namespace ruvo {
namespace {

using nlohmann::json;
// Limit for one wait on the network. A step made of several waits, such as a query, can take
// longer in total.
constexpr int kTimeoutMs = 15'000;
constexpr int kNodeTimeoutMs = 60'000;  // a node script on a busy machine

// A relay connection that collects every frame it receives.
class RelaySocket {
 public:
  // Without a proxy the socket is told so explicitly, because by default it would follow an
  // application-wide one. The handlers run while a qWaitFor spins the event loop and capture this,
  // so the object must stay where it was built.
  explicit RelaySocket(std::optional<QNetworkProxy> proxy) {
    socket_.setProxy(proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
    QObject::connect(&socket_, &QWebSocket::connected, [this] { connected_ = true; });
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      frames_.push_back(json::parse(text.toStdString()));
    });
    // The name error is both a getter and a signal in QWebSocket; the overload picks the signal.
    QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError error) { error_ = error; });
  }

  // Opens the connection; returns whether it got through before an error or the timeout.
  bool open(const QString& url) {
    socket_.open(QUrl(url));
    // Neither flag is ever reset, so a second call on the same object would return at once on the
    // old result. Use a new RelaySocket for each connection.
    return QTest::qWaitFor([this] { return connected_ || error_.has_value(); }, kTimeoutMs) &&
           connected_;
  }

  void send(const json& message) {
    socket_.sendTextMessage(QString::fromStdString(message.dump()));
  }

  // Waits for the first frame not yet taken that matches; nullopt on timeout.
  template <typename Predicate>
  std::optional<json> next(Predicate predicate) {
    // The condition is tried before any waiting, so a frame that has already arrived is returned
    // at once. Frames that do not match stay in the list, in order, for a later call.
    std::optional<json> found;
    (void)QTest::qWaitFor(
        [&] {
          const auto it = std::find_if(frames_.begin(), frames_.end(), predicate);
          if (it == frames_.end()) return false;
          found = *it;
          // Taken out so that the same frame is not returned twice; the copy above must come
          // first, since erasing ends the iterator.
          frames_.erase(it);
          return true;
        },
        kTimeoutMs);
    return found;
  }

  // Publishes an event; returns the relay's OK frame (nullopt on timeout).
  std::optional<json> publish(const json& event) {
    send(json::array({"EVENT", event}));
    // Replies are matched by event id, so an OK for another event is left in the list.
    return next([&](const json& f) { return f[0] == "OK" && f[1] == event["id"]; });
  }

  // Asks for the events matching a filter; returns them, or nullopt without EOSE in time.
  std::optional<std::vector<json>> query(const json& filter) {
    // A fresh id per query keeps late frames of an earlier subscription from being counted as
    // answers to this one.
    const std::string id = "q" + std::to_string(QRandomGenerator::global()->generate());
    send(json::array({"REQ", id, filter}));
    std::vector<json> events;
    for (;;) {
      // The size is checked first because indexing a constant JSON array past its end is
      // undefined. EVENT, EOSE and CLOSED all carry the subscription id in second place, so this
      // one condition catches all three.
      auto frame = next([&](const json& f) { return f.size() >= 2 && f[1] == id; });
      // CLOSED means the relay itself ended the subscription, so there is nothing left to close.
      // The timeout starts anew for each frame.
      if (!frame || (*frame)[0] == "CLOSED") return std::nullopt;
      if ((*frame)[0] == "EOSE") break;
      // An event frame is ["EVENT", id, event], so the event is at index 2.
      events.push_back((*frame)[2]);
    }
    // EOSE ends the stored events only; without CLOSE the relay would go on sending new matches.
    send(json::array({"CLOSE", id}));
    return events;
  }

  bool everConnected() const { return connected_; }
  std::optional<QAbstractSocket::SocketError> error() const { return error_; }

 private:
  QWebSocket socket_;
  std::vector<json> frames_;
  bool connected_ = false;
  std::optional<QAbstractSocket::SocketError> error_;
};

struct HttpResult {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray body;
  QByteArray reason;   // X-Reason
  int bodyPieces = 0;  // readyRead signals: how many pieces the body came in
};

// Sends one request and spins the event loop until it ends. A timeout is recorded as a test
// failure but does not stop the function: the caller then gets whatever has arrived.
HttpResult perform(QNetworkAccessManager& manager, const QNetworkRequest& request,
                   const QByteArray& verb, const QByteArray& body = {}) {
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  int pieces = 0;
  QObject::connect(reply.get(), &QIODevice::readyRead, [&pieces] { ++pieces; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kTimeoutMs))
      << "no reply within the timeout";
  HttpResult result;
  result.error = reply->error();
  // Without an HTTP answer the attribute is empty and converts to 0; the check of the drop fault
  // relies on this.
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Nothing is read before the end, so this is the whole body even when it came in several pieces.
  result.body = reply->readAll();
  result.reason = reply->rawHeader("X-Reason");
  result.bodyPieces = pieces;
  return result;
}

QByteArray randomBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  // The upper bound is exclusive, giving 0 to 255. Random content gives each blob its own hash,
  // which keeps a fault narrowed to that hash away from other tests' blobs.
  for (auto& byte : bytes) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return bytes;
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The template has no id; tests must take it from the event returned here.
json signedEvent(const json& eventTemplate) {
  const QByteArray out = World::instance().runNode(
      "sign.mjs", {"event", QString::fromStdString(eventTemplate.dump())});
  return json::parse(out.toStdString());
}

// Takes a relay name; runs `ctl.mjs dump` with its output on a pipe that is read only once the dump
// has filled it or ended, as a reader on a busy machine falls behind; returns all it wrote.
QByteArray dumpReadLate(const QString& relay) {
  int ends[2];
  // Close-on-exec keeps both ends out of the child; only the copy that dup2 makes as its standard
  // output survives the exec.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const std::string node = RUVO_NODE_EXECUTABLE;
  const std::string script = RUVO_SOURCE_DIR "/tests/world/ctl.mjs";
  const std::string name = relay.toStdString();
  // The strings above must outlive the spawn call, since the array holds bare pointers into them;
  // the null pointer ends the list.
  std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                          const_cast<char*>("dump"), const_cast<char*>(name.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start node");

  // Full: the write end no longer takes a byte. The dump is then waiting for the reader.
  const auto pipeFull = [&] {
    pollfd writable{ends[1], POLLOUT, 0};
    return poll(&writable, 1, 0) == 0;
  };
  int status = 0;
  bool reaped = false;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return pipeFull() || (reaped = waitpid(child, &status, WNOHANG) == child); },
      kNodeTimeoutMs))
      << "the dump neither filled the pipe nor ended";
  // Kept open until now because pipeFull polls it. It must be closed before reading: read reports
  // the end only when no write end is left, and this one would keep the loop waiting.
  close(ends[1]);

  QByteArray out;
  for (;;) {
    pollfd readable{ends[0], POLLIN, 0};
    // A closed pipe also makes poll return 1, and read then gives 0, which is the normal way out.
    // A return of 0 here means that nothing came for the whole timeout.
    if (poll(&readable, 1, kNodeTimeoutMs) != 1) {
      ADD_FAILURE() << "the dump stopped writing before it ended";
      break;
    }
    char chunk[65536];
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
    out.append(chunk, static_cast<qsizetype>(got));
  }
  // Closed before the wait below: if the loop gave up early, a child still blocked on the full
  // pipe has its write fail instead of blocking waitpid for good.
  close(ends[0]);
  if (!reaped) waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the dump failed";
  return out;
}

HttpResult upload(QNetworkAccessManager& manager, const QString& server, const QByteArray& bytes) {
  // The authorization is made for the hash of exactly these bytes. The script's output is used as
  // the whole header value, so the newline around it has to go.
  const QByteArray authorization =
      World::instance().runNode("sign.mjs", {"blossom-auth", "upload", sha256Hex(bytes)}).trimmed();
  QNetworkRequest request(QUrl(server + "/upload"));
  request.setRawHeader("Authorization", authorization);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  return perform(manager, request, "PUT", bytes);
}

HttpResult download(QNetworkAccessManager& manager, const QString& server, const QString& hash) {
  return perform(manager, QNetworkRequest(QUrl(server + "/" + hash)), "GET");
}

// An unsigned template; it passes through signedEvent before a relay sees it.
const json kGiftWrap = {
    {"kind", 1059},
    {"content", "c2VhbGVkIGZvciBzb21lb25lIGVsc2U="},
    {"tags", json::array({json::array(
                 {"p", "2d6f7a2a1f4c3b0e9d8c7b6a5f4e3d2c1b0a99887766554433221100ffeeddcc"})})}};

TEST(WorldEndToEnd, PublishesThroughTheProxyAndReadsTheEventBack) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const json event = signedEvent(kGiftWrap);

  RelaySocket relay(world.socksProxy());
  ASSERT_TRUE(relay.open(world.relay("relay1").url));
  const auto ok = relay.publish(event);
  ASSERT_TRUE(ok.has_value());
  // The third element of an OK frame says whether the relay accepted the event; the whole frame is
  // printed when it did not.
  EXPECT_EQ((*ok)[2], true) << ok->dump();

  const auto events = relay.query({{"ids", {event["id"]}}});
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1U);
  EXPECT_EQ(events->front(), event);

  const auto log = world.socksLog();
  // The log is shared with tests running at the same time, so look for a matching entry instead of
  // counting or taking the last.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const World::SocksConnect& entry) {
    return entry.user == world.socksUser() && entry.auth == "ok" &&
           entry.target == "relay1.example:443" && entry.reply == 0;
  })) << "the proxy saw no authenticated CONNECT to relay1.example:443 by name";
}

TEST(WorldEndToEnd, WrongProxyPasswordFailsClosed) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  // The prefix makes it differ from the right password whatever that is.
  const QString password = "wrong-" + world.socksPassword();

  RelaySocket relay(world.socksProxy(password));
  EXPECT_FALSE(relay.open(world.relay("relay1").url));
  EXPECT_FALSE(relay.everConnected());
  // The error is optional, and an empty one equals no value, so a mere timeout fails here too.
  EXPECT_EQ(relay.error(), QAbstractSocket::ProxyAuthenticationRequiredError);

  // The proxy refused the login, so no CONNECT was ever asked of it.
  const auto log = world.socksLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const World::SocksConnect& entry) {
    return entry.user == world.socksUser() && entry.auth == "failed" && entry.target.isEmpty();
  }));
}

TEST(WorldEndToEnd, UploadsABlobThroughTheProxyAndFetchesItBack) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const QString server = world.fileServer("files1").url;
  QNetworkAccessManager manager;
  manager.setProxy(world.socksProxy());
  const QByteArray bytes = randomBytes(5000);
  const QString hash = sha256Hex(bytes);

  const HttpResult put = upload(manager, server, bytes);
  // Stops here on a refusal, since the body parsed next would not be a blob descriptor.
  ASSERT_EQ(put.status, 200) << put.reason.toStdString();
  const json descriptor = json::parse(put.body.toStdString());
  EXPECT_EQ(descriptor["sha256"], hash.toStdString());
  EXPECT_EQ(descriptor["size"], bytes.size());
  EXPECT_EQ(descriptor["type"], "application/octet-stream");
  EXPECT_TRUE(descriptor["uploaded"].is_number_integer());
  // Must hold before going on, because the download below uses the URL from this answer.
  ASSERT_EQ(descriptor["url"], (server + "/" + hash).toStdString());

  const HttpResult get =
      perform(manager, QNetworkRequest(QUrl(QString::fromStdString(descriptor["url"]))), "GET");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body, bytes);

  const auto requests = world.fileServerLog("files1");
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const World::FileRequest& r) {
    return r.method == "PUT" && r.path == "/upload" && r.verb == "upload" && r.status == 200;
  }));
  const auto connects = world.socksLog();
  EXPECT_TRUE(std::any_of(connects.begin(), connects.end(), [](const World::SocksConnect& c) {
    return c.target == "files1.example:443" && c.auth == "ok";
  }));
}

TEST(WorldEndToEnd, StoppedRelayRefusesAndKeepsItsEventsWhenStartedAgain) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const World::Relay restartable = world.relay("relay4");
  // Guards the stop further down: the other relays are shared by tests that need them running.
  ASSERT_TRUE(restartable.restartable);
  const QString url = restartable.url;
  const json event = signedEvent(kGiftWrap);
  {
    // The inner block closes this connection before the relay is stopped. No proxy is used in this
    // test, so the refusal expected later comes from the relay's own address and not from the
    // proxy.
    RelaySocket relay(std::nullopt);
    ASSERT_TRUE(relay.open(url));
    const auto ok = relay.publish(event);
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ((*ok)[2], true);
  }

  world.stopServer(restartable.name);
  {
    RelaySocket relay(std::nullopt);
    EXPECT_FALSE(relay.open(url));
    EXPECT_EQ(relay.error(), QAbstractSocket::ConnectionRefusedError);
  }
  // Works while the relay is down, because the dump reads its database and not its socket.
  const auto stored = world.relayEvents(restartable.name);
  EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const json& e) { return e == event; }));

  world.startServer(restartable.name);
  RelaySocket relay(std::nullopt);
  ASSERT_TRUE(relay.open(url));
  const auto events = relay.query({{"ids", {event["id"]}}});
  ASSERT_TRUE(events.has_value());
  // Exactly one event, equal in full: a restart neither lost nor doubled it.
  EXPECT_EQ(*events, std::vector<json>{event});
}

TEST(WorldEndToEnd, FileServerFaultsHitOnlyTheirBlobAndOnlyAsOftenAsSet) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const QString server = world.fileServer("files2").url;
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);

  struct Case {
    World::Fault fault;
    // Chooses the request that should meet the fault: a repeated upload of the blob or its
    // download.
    bool onUpload;
    std::optional<int> times;
    std::function<void(const HttpResult&, const QByteArray&, const QString&)> check;
  };
  const std::vector<Case> cases = {
      {World::Fault::WrongHash, true, 1,
       [](const HttpResult& r, const QByteArray&, const QString& hash) {
         // An ASSERT in here leaves only this lambda; the round in the loop goes on.
         ASSERT_EQ(r.status, 200);
         EXPECT_NE(json::parse(r.body.toStdString())["sha256"], hash.toStdString());
       }},
      {World::Fault::CorruptBody, false, 1,
       [](const HttpResult& r, const QByteArray& bytes, const QString&) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body.size(), bytes.size());
         EXPECT_NE(r.body, bytes);
       }},
      {World::Fault::Error500, false, 1,
       [](const HttpResult& r, const QByteArray&, const QString&) {
         EXPECT_EQ(r.status, 500);
         EXPECT_TRUE(r.reason.isEmpty());
       }},
      {World::Fault::Drop, false, std::nullopt,  // Qt resends a request once dropped
       [](const HttpResult& r, const QByteArray&, const QString&) {
         EXPECT_NE(r.error, QNetworkReply::NoError);
         EXPECT_EQ(r.status, 0);
       }},
      {World::Fault::SlowBody, false, 1,
       [](const HttpResult& r, const QByteArray& bytes, const QString&) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, bytes);
         EXPECT_GT(r.bodyPieces, 1) << "the body came at once, not trickling";
       }},
  };

  // Uploaded once, before any fault exists, as the blob that must come through unharmed in every
  // round.
  const QByteArray other = randomBytes(100);
  ASSERT_EQ(upload(manager, server, other).status, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    const QByteArray bytes = randomBytes(4096);
    const QString hash = sha256Hex(bytes);
    ASSERT_EQ(upload(manager, server, bytes).status, 200);

    // The empty method list covers uploads and downloads alike, so the hash does the narrowing.
    // The 300 ms matter to SlowBody only.
    world.setFileServerFault("files2",
                             {c.fault, {}, hash, c.times, std::chrono::milliseconds(300)});
    // Another blob passes untouched while the fault waits for its own.
    const HttpResult untouched = download(manager, server, sha256Hex(other));
    EXPECT_EQ(untouched.status, 200);
    EXPECT_EQ(untouched.body, other);

    c.check(c.onUpload ? upload(manager, server, bytes) : download(manager, server, hash), bytes,
            hash);
    // Set for one request only, the next one is sound; a lasting fault lasts until cleared.
    if (!c.times) world.clearFileServerFault("files2");
    const HttpResult after = download(manager, server, hash);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, bytes);
    // Also removes the file of a setting that has run out, so that the next round starts without
    // old ones.
    world.clearFileServerFault("files2");
  }

  const auto requests = world.fileServerLog("files2");
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const World::FileRequest& r) {
    return r.fault == "drop" && !r.status.has_value();
  }));
}

TEST(WorldEndToEnd, ARelayDumpFarLargerThanAPipeArrivesWholeWhenReadLate) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  // Several lines longer than a page and together well over the 64 KiB a pipe holds.
  std::vector<json> events;
  RelaySocket relay(std::nullopt);
  ASSERT_TRUE(relay.open(world.relay("relay2").url));
  for (char letter : {'a', 'b', 'c', 'd'}) {
    // Different letters make four distinct events. Their contents alone come to 4 × 30,000 =
    // 120,000 bytes, against the 65,536 a pipe holds, so the dump has to wait for its reader.
    events.push_back(signedEvent({{"kind", 1}, {"content", std::string(30'000, letter)}}));
    const auto ok = relay.publish(events.back());
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ((*ok)[2], true) << ok->dump();
  }

  const QByteArray out = dumpReadLate("relay2");
  EXPECT_GT(out.size(), 120'000);
  // Lines end in a newline, so a missing one at the end shows that the last line was cut.
  EXPECT_TRUE(out.endsWith('\n')) << "the dump was cut after " << out.size() << " bytes";
  std::vector<json> stored;
  for (const QByteArray& line : out.split('\n')) {
    if (line.isEmpty()) continue;
    // Parsed without exceptions, so that a broken line fails with its length instead of ending the
    // test by a throw.
    const json event = json::parse(line.toStdString(), nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << "a line of " << line.size() << " bytes is not JSON";
    stored.push_back(event);
  }
  for (const json& event : events) {
    // Searched one by one, since other tests publish to this relay too and their events may be in
    // the dump.
    EXPECT_NE(std::find(stored.begin(), stored.end(), event), stored.end()) << event["id"];
  }
}

}  // namespace
}  // namespace ruvo

int main(int argc, char** argv) {
  // Must exist before the tests run and outlive them: the sockets and qWaitFor need its event
  // handling.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
