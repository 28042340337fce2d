/*
 * Exercises the Blossom blob client, largely against a local HTTPS server that lives inside the
 * test. A handler given by the test builds the reply, the client's coroutine is run to its end,
 * and the returned value or the thrown Failure is then checked, often together with the requests
 * the server recorded. Some handlers capture a local variable by reference, so one server can
 * answer differently from call to call; the variable has to be set before the request starts. The
 * cancellation test can't run a request to its end in one call, because the server holds it, so it
 * turns the event loop itself and cancels midway.
 */
#include "files/Blossom.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include "files/RunTask.hpp"

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "files/LocalHttpsServer.hpp"
#include "protocol/NostrEvent.hpp"

namespace ruvo {
namespace {

using Failure = Blossom::Failure;
using Server = testing::LocalHttpsServer;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which searches the namespace ruvo
// that encloses Blossom. In the unnamed namespace it would not be found, which is why that
// namespace is closed above and opened again below.
void PrintTo(const Blossom::Failure& failure, std::ostream* out) { *out << failure.description(); }

namespace {

// The fixed seed gives the same key on every call, so a test can sign with one call and compare
// the public key from another.
SchnorrKey signingKey() { return SchnorrKey::fromSeed(Bytes(32, 7)); }

// Copies the bytes, so the result stays valid after the QByteArray is gone.
Bytes bytesOf(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

// Undoes the header's form: the six characters "Nostr ", then the event's JSON in Base64. A wrong
// prefix is recorded as a test failure and decoding goes on, while bad Base64 throws, since there
// is no event to return. The signature isn't checked here; a caller that cares calls verify().
NostrEvent decodeAuthorization(const std::string& header) {
  EXPECT_EQ(header.rfind("Nostr ", 0), 0u) << header;
  const auto json = base64Decode(header.substr(6));
  if (!json) throw std::runtime_error("authorization is not Base64");
  return NostrEvent::fromJson(nlohmann::json::parse(json->begin(), json->end()));
}

// Runs the task to its end and turns a thrown Failure into a value that can be compared. A task
// that succeeds gives nullopt and its result is dropped. Exceptions of other types pass through
// and fail the test.
template <typename T>
std::optional<Failure> failureOf(QCoro::Task<T> task) {
  try {
    (void)testing::runTask(std::move(task));
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// Callers use the returned client as a temporary in the same expression that runs the task. It
// lives until that full expression ends, so it outlives the request. Splitting such an expression
// in two would destroy the client while its task is still pending.
Blossom directClient(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return Blossom(makeURLSession(ProxySetting::direct(), "", timeout));
}

Server::Reply answer(int status, QByteArray body, std::optional<QByteArray> reason = {}) {
  Server::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  // Without a reason the header is left out altogether, which is how the tests reach the "HTTP
  // 500" text instead of a server's own words.
  if (reason) reply.headers.push_back({"X-Reason", *reason});
  return reply;
}

TEST(Blossom, FailuresDescribeThemselvesAndCompareByCaseAndText) {
  EXPECT_STREQ(Failure::refused("auth expired").what(), "Refused (auth expired)");
  EXPECT_EQ(Failure::network("timed out").description(), "Couldn't connect (timed out)");
  EXPECT_EQ(Failure::corrupted().description(), "Returned the wrong data");
  EXPECT_EQ(Failure::refused("x"), Failure::refused("x"));
  // Equality needs both parts to match: here the text is the same and the case differs, in the
  // next line the reverse.
  EXPECT_FALSE(Failure::refused("x") == Failure::network("x"));
  EXPECT_FALSE(Failure::refused("x") == Failure::refused("y"));
}

TEST(Blossom, AuthorizationIsASignedShortLivedEventForOneBlobAndVerb) {
  const std::string hash = Blossom::sha256Hex(Bytes{1, 2, 3});
  for (const std::string verb : {"upload", "delete", "list"}) {
    SCOPED_TRACE(verb);
    const NostrEvent event = decodeAuthorization(Blossom::authorization(verb, hash, signingKey()));
    EXPECT_TRUE(event.verify());
    EXPECT_EQ(event.kind, 24242);
    EXPECT_EQ(event.pubkey, hexString(signingKey().publicKey()));
    // Only "upload" has a content text of its own; "list" shares the one for "delete".
    EXPECT_EQ(event.content, verb == "upload" ? "Upload blob" : "Delete blob");
    // An assertion that ends the test, because the lines below index the tags and would read past
    // the end of a shorter list.
    ASSERT_EQ(event.tags.size(), 3u);
    EXPECT_EQ(event.tags[0], (std::vector<std::string>{"t", verb}));
    EXPECT_EQ(event.tags[1], (std::vector<std::string>{"x", hash}));
    ASSERT_EQ(event.tags[2].size(), 2u);
    EXPECT_EQ(event.tags[2][0], "expiration");
    // Both times are whole seconds. Accepting 599 as well as 600 leaves room for a second boundary
    // between two readings of the clock.
    const std::int64_t lifetime = std::stoll(event.tags[2][1]) - event.created_at;
    EXPECT_GE(lifetime, 599);
    EXPECT_LE(lifetime, 600);
  }
}

TEST(Blossom, ServerAddressesMustBeHTTPSWithAHost) {
  const std::pair<const char*, bool> table[] = {
      {"https://files.example", true}, {"https://files.example/blossom/", true},
      {"http://files.example", false}, {"HTTPS://files.example", false},
      {"https://", false},             {"https:///path", false},
      {"files.example", false},        {"not a url", false},
      {"", false}};
  for (const auto& [text, valid] : table) EXPECT_EQ(Blossom::isValidServerURL(text), valid) << text;
}

TEST(Blossom, DescriptorsNameTheUploadedBlobOrAreRefused) {
  const std::string hash(64, 'a');
  const auto decode = [&](std::string_view body) {
    return Blossom::decodeDescriptor(
        ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), hash);
  };
  EXPECT_EQ(decode(R"({"url":"https://f.example/x"})"), "https://f.example/x");
  // The raw string ends at its first parenthesis followed by a quote, so the quote just before
  // that belongs to the JSON and opens the hash value. A hash that matches is accepted, and the
  // unrelated "size" field does no harm.
  EXPECT_EQ(decode(R"({"url":"u","sha256":")" + hash + R"(","size":3})"), "u");
  // A null hash counts as no hash given, unlike the number 5 in the table below, which makes the
  // whole reply unexpected.
  EXPECT_EQ(decode(R"({"url":"u","sha256":null})"), "u");
  // A well-formed reply that names another blob is corrupted; one of the wrong shape is refused.
  // The entry with only a "sha256" of "x" also pins the precedence: its hash doesn't match either,
  // yet the missing address decides the outcome.
  const std::pair<std::string, Failure> refusals[] = {
      {R"({"url":"u","sha256":")" + std::string(64, 'b') + "\"}", Failure::corrupted()},
      {"not json", Failure::refused("unexpected reply")},
      {R"({"sha256":"x"})", Failure::refused("unexpected reply")},
      {R"({"url":7})", Failure::refused("unexpected reply")},
      {R"(["url"])", Failure::refused("unexpected reply")},
      {R"({"url":"u","sha256":5})", Failure::refused("unexpected reply")}};
  for (const auto& [body, expected] : refusals) {
    try {
      (void)decode(body);
      // Reached only when decode returns, that is, when a body that must be refused was accepted.
      ADD_FAILURE() << body;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, expected) << body;
    }
  }
}

TEST(Blossom, UploadPutsTheBytesWithAuthorizationAndReportsProgress) {
  // The reply's address is built from the hash of the body that arrived, so the address the client
  // returns also shows that the server got the right bytes.
  Server server([](const Server::Request& request) {
    return answer(200, R"({"url":"https://f.example/)" +
                           QByteArray::fromStdString(Blossom::sha256Hex(bytesOf(request.body))) +
                           "\"}");
  });
  const Bytes data(300'000, 0x33);
  const std::string hash = Blossom::sha256Hex(data);
  std::vector<double> fractions;
  const std::string url =
      testing::runTask(directClient().upload(data, hash, server.url().toStdString(), signingKey(),
                                           [&](double f) { fractions.push_back(f); }));
  EXPECT_EQ(url, "https://f.example/" + hash);
  // Must stop the test when empty, since back() on an empty vector is undefined.
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  // Sorted allows repeated values, so progress may stand still but must not go backwards.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

  ASSERT_EQ(server.requests().size(), 1u);
  const auto& request = server.requests()[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.path, "/upload");
  // Header names are looked up in lower case, and at() throws when a header is absent, which fails
  // the test.
  EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(request.headers.at("content-length"), "300000");
  EXPECT_EQ(bytesOf(request.body), data);
  const NostrEvent auth = decodeAuthorization(request.headers.at("authorization").toStdString());
  EXPECT_EQ(auth.tags[0][1], "upload");
  EXPECT_EQ(auth.tags[1][1], hash);

  // A server address with a path keeps it.
  (void)testing::runTask(directClient().upload(data, hash, server.url().toStdString() + "/blossom/",
                                             signingKey(), {}));
  // The trailing slash of the server address is not doubled: "/blossom/" becomes
  // "/blossom/upload".
  EXPECT_EQ(server.requests().back().path, "/blossom/upload");
}

TEST(Blossom, UploadAnswersMapToFailures) {
  Server::Reply next;
  // The handler reads the variable at the time of each request, so the loop below changes the
  // answer by assigning to it.
  Server server([&](const Server::Request&) { return next; });
  const Bytes data{1, 2, 3};
  const std::string hash = Blossom::sha256Hex(data);
  const auto upload = [&](std::string address) {
    return failureOf(directClient().upload(data, hash, std::move(address), signingKey(), {}));
  };

  // An expected value of nullopt means that the upload succeeds. In the padded row, two million
  // spaces precede a valid descriptor; JSON allows leading whitespace, so what gets the reply
  // refused is its size and not its syntax. The 201 row shows that 200 is not the only status
  // accepted.
  const struct {
    Server::Reply reply;
    std::optional<Failure> expected;
  } table[] = {
      {answer(401, "no", "auth expired"), Failure::refused("auth expired")},
      {answer(500, ""), Failure::refused("HTTP 500")},
      {answer(200, R"({"url":"u","sha256":"beef"})"), Failure::corrupted()},
      {answer(200, "<html>"), Failure::refused("unexpected reply")},
      {answer(200, QByteArray(2'000'000, ' ') + R"({"url":"u"})"),
       Failure::refused("unexpected reply")},
      {answer(201, R"({"url":"u"})"), std::nullopt},
  };
  for (const auto& row : table) {
    next = row.reply;
    EXPECT_EQ(upload(server.url().toStdString()), row.expected) << row.reply.status;
  }

  // Counted before the call, so that an unchanged count afterwards proves the bad address was
  // refused without a request.
  const std::size_t sent = server.requests().size();
  EXPECT_EQ(upload("not a url"), Failure::refused("bad server address"));
  EXPECT_EQ(server.requests().size(), sent);
  const auto unreachable = upload("https://127.0.0.1:9");
  ASSERT_TRUE(unreachable.has_value());
  // Only the case is compared, because the text of a connection error comes from the network
  // layer.
  EXPECT_EQ(unreachable->failureCase(), Failure::Case::network);
}

TEST(Blossom, DownloadStreamsVerifiesAndReportsProgress) {
  const QByteArray blob(100'000, 'b');
  // Captured by reference: the first download gets a Content-Length, the later ones don't.
  bool announce = true;
  Server server([&](const Server::Request&) {
    Server::Reply reply = answer(200, blob);
    reply.announceLength = announce;
    return reply;
  });
  const std::string hash = Blossom::sha256Hex(bytesOf(blob));
  const std::string address = server.url().toStdString() + "/" + hash;

  std::vector<double> fractions;
  const auto record = [&](double f) { fractions.push_back(f); };
  EXPECT_EQ(testing::runTask(directClient().download(address, hash, 100'000, record)),
            bytesOf(blob));
  // The first report comes after 65,536 of the 100,000 bytes, which is 0.65536, and the second
  // after the remaining 34,464. The exact comparison therefore pins the size of the steps in which
  // progress is reported.
  EXPECT_EQ(fractions, (std::vector<double>{0.65536, 1.0}));
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_FALSE(server.requests().back().headers.count("authorization"));

  announce = false;
  fractions.clear();
  EXPECT_EQ(testing::runTask(directClient().download(address, hash, std::nullopt, record)),
            bytesOf(blob));
  // With neither an expected size nor an announced length there is no total to divide by, so the
  // only report is the final 1.0.
  EXPECT_EQ(fractions, (std::vector<double>{1.0}));

  EXPECT_EQ(failureOf(directClient().download(address, std::string(64, '0'), std::nullopt, {})),
            Failure::corrupted());
}

TEST(Blossom, DownloadIntoFillsTheTargetExactlyOrFails) {
  Server::Reply next;
  Server server([&](const Server::Request&) { return next; });
  const QByteArray blob(100'000, 'b');
  const std::string hash = Blossom::sha256Hex(bytesOf(blob));
  const std::string address = server.url().toStdString() + "/" + hash;
  // Takes the reply; downloads into a target of the blob's length.
  const auto into = [&](Server::Reply reply, Bytes* target = nullptr) {
    // The reply must be in place before the download starts, as the handler copies it when the
    // request arrives.
    next = std::move(reply);
    // The buffer's size is what tells downloadInto how many bytes to expect; no length is passed
    // beside it.
    Bytes buffer(static_cast<std::size_t>(blob.size()), 0);
    const auto failure =
        failureOf(directClient().downloadInto(address, hash, buffer, [](double) {}));
    // Moved out only after the task has ended, because the download writes into this buffer until
    // then.
    if (target) *target = std::move(buffer);
    return failure;
  };

  Bytes filled;
  EXPECT_EQ(into(answer(200, blob), &filled), std::nullopt);
  EXPECT_EQ(filled, bytesOf(blob));
  Server::Reply unannounced = answer(200, blob);
  unannounced.announceLength = false;
  EXPECT_EQ(into(unannounced), std::nullopt);
  Server::Reply endless = answer(200, "");
  endless.endless = true;
  // With no length announced, nothing in the headers gives the endless body away; the client has
  // to notice while reading that the target is full.
  endless.announceLength = false;
  // The lengths miss by a single byte each way, 100,001 and 99,999 against 100,000. The third body
  // has the right length, so only its hash can give it away.
  const struct {
    const char* what;
    Server::Reply reply;
  } failing[] = {
      {"a longer body", answer(200, blob + "x")},
      {"a shorter body", answer(200, blob.left(99'999))},
      {"another blob of the same length", answer(200, QByteArray(100'000, 'c'))},
      {"a body that never ends", endless},
  };
  for (const auto& row : failing) {
    EXPECT_EQ(into(row.reply), Failure::corrupted()) << row.what;
  }
  // The server counts what it sent, which can exceed what the client read because sockets buffer
  // data. The bound of 16 MiB is therefore far above the 100,000 bytes wanted, and still shows
  // that the transfer was cut off.
  EXPECT_LT(server.endlessBytesSent(), 16 * 1'048'576);
  // An error status is reported with the server's reason, although its 7-byte body would also have
  // the wrong length for the target.
  EXPECT_EQ(into(answer(404, "missing", "blob not found")), Failure::refused("blob not found"));
}

TEST(Blossom, UploadSliceSendsOnlyItsSliceOfTheBlob) {
  Server server([](const Server::Request& request) {
    return answer(200, R"({"url":"https://f.example/)" +
                           QByteArray::fromStdString(Blossom::sha256Hex(bytesOf(request.body))) +
                           "\"}");
  });
  Bytes blob(300'000);
  // The pattern makes a wrong offset visible. Byte 100,000 is 1,300,000 modulo 256, which is 32,
  // while byte 0 is 0, so a slice taken from the start of the blob would differ at once.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 13);
  const auto shared = std::make_shared<const Bytes>(blob);
  // The expected bytes run from 100,000 up to but not including 250,000, matching the offset and
  // the length of 150,000 passed below.
  const Bytes slice(blob.begin() + 100'000, blob.begin() + 250'000);
  const std::string hash = Blossom::sha256Hex(slice);
  const std::string url = testing::runTask(directClient().uploadSlice(
      shared, 100'000, 150'000, hash, server.url().toStdString(), signingKey(), {}));
  EXPECT_EQ(url, "https://f.example/" + hash);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("content-length"), "150000");
  EXPECT_EQ(bytesOf(server.requests()[0].body), slice);

  // A slice that reaches past the blob is refused before anything is sent.
  EXPECT_EQ(failureOf(directClient().uploadSlice(shared, 200'000, 100'001, hash,
                                                 server.url().toStdString(), signingKey(), {})),
            Failure::refused("bad slice"));
  // The offset 200,000 plus the length 100,001 ends one byte past the 300,000 in the blob, the
  // smallest possible overrun. The count is still that of the first upload.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Blossom, DownloadRefusesBadAddressesAndOversizedBodies) {
  Server::Reply next = answer(200, "");
  Server server([&](const Server::Request&) { return next; });
  const std::string empty = Blossom::sha256Hex({});
  const std::string address = server.url().toStdString() + "/" + empty;

  // An empty blob is a valid result when the hash is that of zero bytes, so emptiness alone must
  // not be taken for an error.
  EXPECT_TRUE(testing::runTask(directClient().download(address, empty, std::nullopt, {})).empty());

  const std::size_t sent = server.requests().size();
  EXPECT_EQ(failureOf(directClient().download("http://127.0.0.1/" + empty, empty, {}, {})),
            Failure::refused("bad file address"));
  EXPECT_EQ(failureOf(directClient().download("no address", empty, {}, {})),
            Failure::refused("bad file address"));
  EXPECT_EQ(server.requests().size(), sent);

  // Announced lengths over the cap fail before the body is read.
  next = answer(200, QByteArray(1'000, 'x'));
  // The announced length is set apart from the real body of 1,000 bytes, so the client is told of
  // more than the cap of 4,194,304 without that much being sent.
  next.announcedLength = 5'000'000;
  EXPECT_EQ(failureOf(directClient().download(address, empty, 4'194'304, {})),
            Failure::corrupted());
  // One byte more than 50 MiB (50 times 1,048,576 is 52,428,800), tried with no limit passed by
  // the caller.
  next.announcedLength = 52'428'801;
  EXPECT_EQ(failureOf(directClient().download(address, empty, std::nullopt, {})),
            Failure::corrupted());

  // A body with no announced length that never ends is cut off soon after the cap.
  next = answer(200, "");
  next.endless = true;
  EXPECT_EQ(failureOf(directClient().download(address, empty, 200'000, {})),
            Failure::corrupted());
  EXPECT_LT(server.endlessBytesSent(), 16 * 1'048'576);

  next = answer(404, "missing", "blob not found");
  EXPECT_EQ(failureOf(directClient().download(address, empty, {}, {})),
            Failure::refused("blob not found"));
}

TEST(Blossom, AStalledDownloadEndsAsANetworkFailure) {
  Server server([](const Server::Request&) {
    Server::Reply reply = answer(200, QByteArray(100, 'x'));
    // Only 100 of the announced 10,000 bytes arrive, so the client must go on waiting until its
    // 300 ms timeout ends the request.
    reply.announcedLength = 10'000;  // then nothing, with the connection left open
    return reply;
  });
  const auto failure = failureOf(directClient(std::chrono::milliseconds(300))
                                     .download(server.url().toStdString() + "/x",
                                               std::string(64, 'a'), std::nullopt, {}));
  ASSERT_TRUE(failure.has_value());
  // A stall counts as a connection problem and not as corrupted data, although the body received
  // is incomplete.
  EXPECT_EQ(failure->failureCase(), Failure::Case::network);
}

TEST(Blossom, DeleteIsTrueOnlyForAConfirmedDeletion) {
  int status = 200;
  Server server([&](const Server::Request&) { return answer(status, ""); });
  const std::string hash(64, 'c');
  const std::pair<int, bool> table[] = {{200, true}, {204, true}, {404, false}, {500, false}};
  for (const auto& [code, expected] : table) {
    // Set before the request, since the handler reads it when it answers.
    status = code;
    EXPECT_EQ(testing::runTask(
                  directClient().deleteBlob(hash, server.url().toStdString(), signingKey())),
              expected)
        << code;
  }
  const auto& request = server.requests().back();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.path, QByteArray::fromStdString("/" + hash));
  const NostrEvent auth = decodeAuthorization(request.headers.at("authorization").toStdString());
  EXPECT_EQ(auth.tags[0][1], "delete");
  EXPECT_EQ(auth.content, "Delete blob");

  // Neither a bad address nor an unreachable server throws here: deletion reports its failures as
  // false, where upload and download throw a Failure.
  EXPECT_FALSE(testing::runTask(directClient().deleteBlob(hash, "not a url", signingKey())));
  EXPECT_FALSE(
      testing::runTask(directClient().deleteBlob(hash, "https://127.0.0.1:9", signingKey())));
}

// Runs the event loop until `done` holds or 20 seconds passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& done) {
  // A steady clock, so that a change of the system time can neither shorten nor stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    // Tested after the condition, so a result that arrives in the last round still counts even if
    // the deadline has just passed.
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns early when nothing is pending; the short sleep keeps the loop from
    // spinning at full load.
    QThread::msleep(1);
  }
  return true;
}

// A stop must leave nothing running: whatever a request is, a cancel ends it while the server
// still holds it, it is not sent again, and it answers as a lost connection does.
TEST(Blossom, CancelRequestsEndsEveryKindOfRequestInFlight) {
  Server server([](const Server::Request&) {
    Server::Reply reply;
    // The server takes the request but keeps its answer back, so a request can't finish before it
    // is cancelled.
    reply.hold = true;
    return reply;
  });
  const std::string base = server.url().toStdString();
  const Bytes part{1, 2, 3};
  const std::string hash = Blossom::sha256Hex(part);
  // Each request as the outcome it ends with: "true", "false" or the failure's case.
  using Run = std::function<QCoro::Task<std::string>(Blossom&)>;
  const auto failureCase = [](const Failure& failure) -> std::string {
    switch (failure.failureCase()) {
      case Failure::Case::refused: return "refused";
      case Failure::Case::network: return "network";
      case Failure::Case::corrupted: return "corrupted";
    }
    // Reached only for a case not named above. The empty string equals no outcome in the table, so
    // the row would fail.
    return {};
  };
  // The two requests that answer with a bool end as "false" when cancelled, and the two that throw
  // end as "network". For the latter, "true" means that no Failure came and so never matches the
  // expected outcome.
  const struct {
    const char* what;
    QByteArray method;
    Run run;
    std::string outcome;
  } rows[] = {
      {"presence test", "HEAD",
       [&](Blossom& client) -> QCoro::Task<std::string> {
         QCoro::Task<bool> asking = client.hasBlob(hash, base);
         co_return (co_await asking) ? "true" : "false";
       },
       "false"},
      {"deletion", "DELETE",
       [&](Blossom& client) -> QCoro::Task<std::string> {
         QCoro::Task<bool> deleting = client.deleteBlob(hash, base, signingKey());
         co_return (co_await deleting) ? "true" : "false";
       },
       "false"},
      {"upload", "PUT",
       [&](Blossom& client) -> QCoro::Task<std::string> {
         try {
           QCoro::Task<std::string> sending = client.upload(part, hash, base, signingKey(), {});
           co_await sending;
         } catch (const Failure& failure) {
           co_return failureCase(failure);
         }
         co_return "true";
       },
       "network"},
      {"download", "GET",
       [&](Blossom& client) -> QCoro::Task<std::string> {
         try {
           QCoro::Task<Bytes> fetching = client.download(base + "/" + hash, hash, {}, {});
           co_await fetching;
         } catch (const Failure& failure) {
           co_return failureCase(failure);
         }
         co_return "true";
       },
       "network"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh client for each row, so that a cancel in one row can't affect the request of the
    // next.
    Blossom client = directClient();
    // The server is shared by all rows and keeps its requests, so the rows compare against this
    // count rather than against zero.
    const std::size_t before = server.requests().size();
    std::optional<std::string> outcome;
    // Named: the coroutine refers to its closure until it ends.
    const auto body = [&]() -> QCoro::Task<> {
      QCoro::Task<std::string> request = row.run(client);
      outcome = co_await request;
    };
    QCoro::Task<> running = body();
    // Cancelling has to wait until the server has the request; before that, the test would not
    // show that a request in flight is ended.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() > before; }));
    EXPECT_EQ(server.requests().back().method, row.method);
    EXPECT_FALSE(outcome.has_value()) << "held by the server";

    client.cancelRequests();
    // The outcome is set when the coroutine resumes, which may need further turns of the event
    // loop after the cancel.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, row.outcome);
    // The server may notice the closed connection later than the client reports its outcome, hence
    // a wait instead of a plain check.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }))
        << "the connection stays open";
    // Checked last, after the waits above have turned the event loop, so that a repeated request
    // has had time to show up.
    EXPECT_EQ(server.requests().size(), before + 1) << "sent again";
  }
}

}  // namespace
}  // namespace ruvo
