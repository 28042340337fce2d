// The resolving SOCKS5 shim against local TCP servers, with a resolver that answers from a table:
// Qt's own SOCKS5 client (as the relay layer uses it), the protocol's refusals and reply codes,
// address order, literals, early data, back-pressure and shutting down.
#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <memory>
#include <set>

#include "DnsTestSupport.hpp"
#include "platform/dns/ResolvingSocksShim.hpp"

namespace ruvo::platform::dns {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// Answers from a table and remembers what it was asked.
class TableResolver : public HostResolver {
 public:
  struct Entry {
    std::vector<QHostAddress> a;
    std::vector<QHostAddress> aaaa;
    std::optional<DnsError::Kind> fails{};
  };

  QCoro::Task<std::vector<QHostAddress>> lookup(QString name, RecordType type) override {
    asked.emplace_back(name, type);
    const auto found = table.find(name);
    if (found == table.end()) co_return std::vector<QHostAddress>{};
    if (found->second.fails) throw DnsError(*found->second.fails, "the table says so");
    co_return type == RecordType::A ? found->second.a : found->second.aaaa;
  }

  std::map<QString, Entry> table;
  std::vector<std::pair<QString, RecordType>> asked;
};

// A TCP server on loopback that echoes, or (sink) accepts and never reads.
class TestServer {
 public:
  explicit TestServer(const QHostAddress& address = QHostAddress::LocalHost, bool sink = false) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this, sink] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++accepted;
        if (sink) {
          socket->setReadBufferSize(1);
          continue;
        }
        QObject::connect(socket, &QTcpSocket::readyRead,
                         [socket] { socket->write(socket->readAll()); });
      }
    });
    EXPECT_TRUE(server_.listen(address, 0)) << server_.errorString().toStdString();
  }
  quint16 port() const { return server_.serverPort(); }
  int accepted = 0;

 private:
  QTcpServer server_;
};

// A client speaking raw SOCKS5 bytes to the shim.
class RawClient {
 public:
  explicit RawClient(quint16 port) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received += socket_.readAll(); });
    socket_.setProxy(QNetworkProxy::NoProxy);
    socket_.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(
        spinUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, 5s));
  }
  void send(const QByteArray& bytes) { socket_.write(bytes); }
  // Waits until `count` bytes have arrived or the shim closed; returns whether they arrived.
  bool await(qsizetype count) {
    return spinUntil([&] { return received.size() >= count || closed(); }, 10s) &&
           received.size() >= count;
  }
  bool awaitClose() {
    return spinUntil([this] { return closed(); }, 10s);
  }
  bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  QTcpSocket* socket() { return &socket_; }

  QByteArray received;

 private:
  QTcpSocket socket_;
};

QByteArray authenticated(const QString& password) {
  const QByteArray pass = password.toLatin1();
  return QByteArray::fromHex("050102") + QByteArray::fromHex("0104") + "user" +
         static_cast<char>(pass.size()) + pass;
}

QByteArray connectName(const QByteArray& name, quint16 port) {
  return QByteArray::fromHex("05010003") + static_cast<char>(name.size()) + name +
         static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
}

QByteArray portBytes(quint16 port) {
  return QByteArray(1, static_cast<char>(port >> 8)) + static_cast<char>(port & 0xFF);
}

const QByteArray kMethodAndAuthOk = QByteArray::fromHex("05020100");

class ResolvingSocksShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shim_ = std::make_unique<ResolvingSocksShim>(resolver_);
    port_ = shim_->listen();
    ASSERT_NE(port_, 0);
  }

  // Takes the request bytes; returns the SOCKS5 reply code the shim sends after authentication.
  int replyCode(const QByteArray& request) {
    RawClient client(port_);
    client.send(authenticated(shim_->password()) + request);
    if (!client.await(kMethodAndAuthOk.size() + 2)) return -1;
    EXPECT_EQ(client.received.left(4), kMethodAndAuthOk);
    return static_cast<std::uint8_t>(client.received[5]);
  }

  TableResolver resolver_;
  std::unique_ptr<ResolvingSocksShim> shim_;
  quint16 port_ = 0;
};

TEST_F(ResolvingSocksShimTest, QtSocksClientReachesServerByResolvedNameUntilShimCloses) {
  TestServer echo;
  resolver_.table["echo.test"] = {{QHostAddress("127.0.0.1")}, {}};
  EXPECT_EQ(shim_->password().size(), 32);
  EXPECT_EQ(shim_->listen(), port_);

  QTcpSocket socket;
  QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", port_, "ruvo-session-7",
                      shim_->password());
  proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                        QNetworkProxy::HostNameLookupCapability);
  socket.setProxy(proxy);
  socket.connectToHost("echo.test", echo.port());
  ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10s))
      << socket.errorString().toStdString();
  socket.write("hello through the shim");
  QByteArray echoed;
  spinUntil(
      [&] {
        echoed += socket.readAll();
        return echoed.size() >= 22;
      },
      10s);
  EXPECT_EQ(echoed, "hello through the shim");
  // An address of the A answer worked, so AAAA was never asked for.
  EXPECT_EQ(resolver_.asked,
            (std::vector<std::pair<QString, RecordType>>{{"echo.test", RecordType::A}}));

  shim_->close();
  EXPECT_EQ(shim_->port(), 0);
  EXPECT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5s));
}

TEST_F(ResolvingSocksShimTest, RefusesClientsWithoutThePassword) {
  {
    RawClient noPasswordMethod(port_);
    noPasswordMethod.send(QByteArray::fromHex("050100"));
    ASSERT_TRUE(noPasswordMethod.await(2));
    EXPECT_EQ(noPasswordMethod.received, QByteArray::fromHex("05ff"));
    EXPECT_TRUE(noPasswordMethod.awaitClose());
  }
  for (const QString& wrong :
       {QString("not-it"), shim_->password().left(31), shim_->password() + "0", QString()}) {
    RawClient client(port_);
    client.send(authenticated(wrong) + connectName("echo.test", 1));
    ASSERT_TRUE(client.await(4));
    EXPECT_EQ(client.received, QByteArray::fromHex("05020101")) << wrong.toStdString();
    EXPECT_TRUE(client.awaitClose());
  }
  EXPECT_TRUE(resolver_.asked.empty());
}

TEST_F(ResolvingSocksShimTest, AnswersFailuresWithTheirReplyCodes) {
  resolver_.table["nowhere.test"] = {{}, {}};
  resolver_.table["broken.test"] = {{}, {}, DnsError::Kind::serverFailure};
  resolver_.table["unreachable.test"] = {{}, {}, DnsError::Kind::timeout};
  resolver_.table["closed.test"] = {{QHostAddress("127.0.0.1")}, {}};
  // A port nothing listens on: take one, then free it.
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  struct Case {
    const char* what;
    QByteArray request;
    int code;
  };
  const Case cases[] = {
      {"BIND is not supported",
       QByteArray::fromHex("05020003") +
           "\x04"
           "a.te" +
           portBytes(1),
       0x07},
      {"UDP ASSOCIATE is not supported", QByteArray::fromHex("050300017f0000010001"), 0x07},
      {"unknown address type", QByteArray::fromHex("05010005"), 0x08},
      {"name without addresses", connectName("nowhere.test", 80), 0x04},
      {"name not in the table", connectName("unknown.test", 80), 0x04},
      {"empty name", connectName("", 80), 0x04},
      {"resolver failure", connectName("broken.test", 80), 0x01},
      {"resolver out of reach", connectName("unreachable.test", 80), 0x01},
      {"connection refused", connectName("closed.test", closedPort), 0x05},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replyCode(c.request), c.code) << c.what;
  }
  // A name without A addresses is asked for AAAA next, also after an error answer; a resolver
  // out of reach is not asked again.
  const auto asked = [&](const QString& name) {
    std::vector<RecordType> types;
    for (const auto& [n, t] : resolver_.asked) {
      if (n == name) types.push_back(t);
    }
    return types;
  };
  EXPECT_EQ(asked("nowhere.test"), (std::vector<RecordType>{RecordType::A, RecordType::AAAA}));
  EXPECT_EQ(asked("broken.test"), (std::vector<RecordType>{RecordType::A, RecordType::AAAA}));
  EXPECT_EQ(asked("unreachable.test"), std::vector<RecordType>{RecordType::A});
}

TEST_F(ResolvingSocksShimTest, TriesAddressesInOrderThenAAAAAndPassesLiteralsThrough) {
  TestServer echo6(QHostAddress::LocalHostIPv6);
  // The same port on 127.0.0.1 is (almost surely) closed: the A address is refused.
  resolver_.table["dual.test"] = {{QHostAddress("127.0.0.1")}, {QHostAddress("::1")}};
  {
    RawClient client(port_);
    client.send(authenticated(shim_->password()) + connectName("dual.test", echo6.port()) +
                "early");
    ASSERT_TRUE(client.await(4 + 22 + 5)) << client.received.toHex().toStdString();
    // Success, bound to an IPv6 address.
    EXPECT_EQ(client.received.mid(4, 4), QByteArray::fromHex("05000004"));
    // Bytes sent together with the request reach the target first.
    EXPECT_EQ(client.received.mid(26), "early");
  }
  EXPECT_EQ(resolver_.asked, (std::vector<std::pair<QString, RecordType>>{
                                 {"dual.test", RecordType::A}, {"dual.test", RecordType::AAAA}}));

  TestServer echo4;
  resolver_.asked.clear();
  {
    RawClient client(port_);
    client.send(authenticated(shim_->password()) + QByteArray::fromHex("050100017f000001") +
                portBytes(echo4.port()) + "v4");
    ASSERT_TRUE(client.await(4 + 10 + 2));
    EXPECT_EQ(client.received.mid(4, 4), QByteArray::fromHex("05000001"));
    EXPECT_EQ(client.received.mid(14), "v4");
  }
  {
    RawClient client(port_);
    client.send(authenticated(shim_->password()) +
                QByteArray::fromHex("0501000400000000000000000000000000000001") +
                portBytes(echo6.port()) + "v6");
    ASSERT_TRUE(client.await(4 + 22 + 2));
    EXPECT_EQ(client.received.mid(26), "v6");
  }
  EXPECT_TRUE(resolver_.asked.empty());
}

TEST_F(ResolvingSocksShimTest, ClosesClientsThatStallInTheHandshake) {
  ResolvingSocksShim impatient(resolver_, 1s, 200ms);
  RawClient silent(impatient.listen());
  EXPECT_TRUE(silent.awaitClose());
  RawClient halfway(impatient.listen());
  halfway.send(QByteArray::fromHex("0501"));
  EXPECT_TRUE(halfway.awaitClose());
}

TEST_F(ResolvingSocksShimTest, SlowReaderHoldsBackTheSender) {
  TestServer sink(QHostAddress::LocalHost, true);
  resolver_.table["sink.test"] = {{QHostAddress("127.0.0.1")}, {}};
  RawClient client(port_);
  client.send(authenticated(shim_->password()) + connectName("sink.test", sink.port()));
  ASSERT_TRUE(client.await(4 + 10));
  ASSERT_EQ(client.received.mid(4, 2), QByteArray::fromHex("0500"));

  // Far more than the kernel's buffers on the way can take: without back-pressure the shim
  // would read it all into memory and the client would have nothing left to send.
  QTcpSocket& socket = *client.socket();
  constexpr qint64 kTotal = 160ll * 1024 * 1024;
  socket.write(QByteArray(kTotal, 'x'));
  // Let the bytes flow until the amount left to send stops changing.
  qint64 last = -1;
  for (int round = 0; round < 60 && socket.bytesToWrite() != last; ++round) {
    last = socket.bytesToWrite();
    spinUntil([] { return false; }, 300ms);
  }
  EXPECT_GT(socket.bytesToWrite(), kTotal / 2);
}

}  // namespace
}  // namespace ruvo::platform::dns
