// A stop of the messenger in the middle of a file transfer, against the test world's file servers:
// the request in flight ends, nothing more reaches a server, the message stays as it was for the
// next start, which completes the transfer from the parts already done.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <set>

#include "crypto/Random.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "files/RunTask.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "store/AtomicFile.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using FileState = ChatMessage::FileState;

constexpr int kRequestWaitMs = 30'000;
constexpr int kTransferWaitMs = 120'000;

// A part answered this slowly is still in flight when the test stops the messenger.
World::FaultSetting slowAnswer(const QString& method, const std::string& sha256) {
  World::FaultSetting fault;
  fault.fault = World::Fault::SlowBody;
  fault.methods = {method};
  fault.sha256 = QString::fromStdString(sha256);
  fault.times = 1;
  fault.slow = std::chrono::minutes(5);
  return fault;
}

// The requests a file server logged for the given blobs, as "METHOD index" in order.
std::vector<std::string> requestsFor(const QString& server, const std::vector<FilePart>& parts) {
  std::vector<std::string> found;
  for (const World::FileRequest& request : World::instance().fileServerLog(server)) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (request.sha256.toStdString() == parts[i].sha256) {
        found.push_back(request.method.toStdString() + " " + std::to_string(i));
      }
    }
  }
  return found;
}

std::size_t countOf(const std::vector<std::string>& requests, const std::string& request) {
  return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
}

class FileTransferStopWorld : public ReceiveFixture {
 protected:
  void SetUp() override {
    if (!World::inside()) GTEST_SKIP() << World::notInsideMessage().toStdString();
    ReceiveFixture::SetUp();
    // The world has no public resolver: names resolve through its hosts file.
    rig.settings.setDnsMode(AppSettings::DNSMode::off);
    connect();
    files1 = World::instance().fileServer("files1").url.toStdString();
    files2 = World::instance().fileServer("files2").url.toStdString();
  }
  void TearDown() override {
    if (!World::inside()) return;
    World::instance().clearFileServerFault("files1");
    ReceiveFixture::TearDown();
  }

  // Takes a message id; returns the handle of its running transfer, which the test can watch end.
  platform::TaskHandle transferOf(const QUuid& id) {
    const auto found = messenger->transferTasks.find(id);
    return found == messenger->transferTasks.end() ? platform::TaskHandle() : found->second;
  }

  // Takes nothing; returns an offer of a two-part file on files1, whose parts it holds.
  FileOffer storedOffer();

  std::string files1;
  std::string files2;
};

// Sealed, this is two parts: the first one full, the second the rest.
Bytes twoPartFile() { return randomBytes(4'500'000); }

FileOffer FileTransferStopWorld::storedOffer() {
  const platform::SymmetricKey fileKey = platform::SymmetricKey::random(32);
  const FileCrypto::Sealed sealed = FileCrypto::seal(twoPartFile(), fileKey);
  FileOffer offer;
  offer.id = QUuid::createUuid();
  offer.name = "film.bin";
  offer.type = "application/octet-stream";
  offer.size = 4'500'000;
  offer.key = Bytes(fileKey.bytes().begin(), fileKey.bytes().end());
  offer.sha256 = sealed.name;
  offer.parts = FilePart::parts(sealed.bytes);
  offer.servers = {files1};
  offer.sentAt = now();
  EXPECT_EQ(offer.parts.size(), 2u);
  Blossom uploader(makeURLSession(ProxySetting::direct(), "", std::chrono::seconds(60)));
  const SchnorrKey signer = Messenger::fileSigningKey(offer.key);
  std::size_t at = 0;
  for (const FilePart& part : offer.parts) {
    const Bytes bytes(sealed.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      sealed.bytes.begin() + static_cast<std::ptrdiff_t>(at + part.size));
    testing::runTask(uploader.upload(bytes, part.sha256, files1, signer, {}));
    at += static_cast<std::size_t>(part.size);
  }
  return offer;
}

TEST_F(FileTransferStopWorld, AStopDuringADownloadEndsItAndTheNextStartCompletesIt) {
  const World& world = World::instance();
  const FileOffer offer = storedOffer();
  ASSERT_EQ(offer.parts.size(), 2u);
  world.setFileServerFault("files1", slowAnswer("GET", offer.parts[0].sha256));

  messenger->handleIncomingEvent(seal(WireMessage{WireMessage::File{offer}}).event);
  const auto message = messenger->messageWithID(offer.id);
  ASSERT_TRUE(message);
  ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(requestsFor("files1", offer.parts), "GET 0"); },
                              kRequestWaitMs));
  const platform::TaskHandle transfer = transferOf(offer.id);
  ASSERT_FALSE(transfer.isFinished());

  messenger->stop();
  EXPECT_TRUE(messenger->transfers().empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.isFinished(); }, kRequestWaitMs))
      << "the request in flight did not end";
  // Ended: nothing more can be asked. Only the part in flight was, and nothing was written.
  EXPECT_EQ(requestsFor("files1", offer.parts),
            (std::vector<std::string>{"PUT 0", "PUT 1", "GET 0"}));
  EXPECT_EQ(message->fileState(), FileState::downloading);
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(offer.id, 0)));
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(offer.id, 1)));

  messenger->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return message->fileState() == FileState::available; },
                              kTransferWaitMs))
      << message->fileStateRaw().value_or("none");
  // The offer names the sealed file by its hash.
  const std::optional<Bytes> blob = readFileIfPresent(FileTransfer::blobURL(offer.id));
  ASSERT_TRUE(blob);
  EXPECT_EQ(Blossom::sha256Hex(*blob), offer.sha256);
  const auto asked = requestsFor("files1", offer.parts);
  EXPECT_EQ(countOf(asked, "GET 0"), 2u);
  EXPECT_EQ(countOf(asked, "GET 1"), 1u);
}

TEST_F(FileTransferStopWorld, ADownloadEndsWithTheMessengerAndWritesNothing) {
  const FileOffer offer = storedOffer();
  ASSERT_EQ(offer.parts.size(), 2u);
  World::instance().setFileServerFault("files1", slowAnswer("GET", offer.parts[0].sha256));
  messenger->handleIncomingEvent(seal(WireMessage{WireMessage::File{offer}}).event);
  ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(requestsFor("files1", offer.parts), "GET 0"); },
                              kRequestWaitMs));
  const platform::TaskHandle transfer = transferOf(offer.id);
  ASSERT_FALSE(transfer.isFinished());

  messenger.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.isFinished(); }, kRequestWaitMs))
      << "the request in flight did not end";
  EXPECT_EQ(requestsFor("files1", offer.parts),
            (std::vector<std::string>{"PUT 0", "PUT 1", "GET 0"}));
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(offer.id, 0)));
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(offer.id, 1)));
  EXPECT_FALSE(fs::exists(FileTransfer::blobURL(offer.id)));
}

TEST_F(FileTransferStopWorld, AStopDuringAnUploadEndsItAndTheNextStartCompletesIt) {
  const World& world = World::instance();
  rig.settings.setFileServers({files1, files2});
  messenger->sendFileData(twoPartFile(), "film.bin", "application/octet-stream", contact);
  std::shared_ptr<ChatMessage> message;
  for (const auto& candidate : contact->messages()) {
    if (candidate->hasFile()) message = candidate;
  }
  ASSERT_TRUE(message);
  // Sealed on a worker; the upload's first request (the first part: a file sealed just now is
  // on no server, so nothing is asked first) follows at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return messenger->attaching.empty(); }, kRequestWaitMs));
  const std::vector<FilePart> parts = message->file()->parts;
  ASSERT_EQ(parts.size(), 2u);
  // Set before the upload's first answer: the first part takes longer to send than this.
  world.setFileServerFault("files1", slowAnswer("PUT", parts[0].sha256));
  ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(requestsFor("files1", parts), "PUT 0"); },
                              kRequestWaitMs));
  const platform::TaskHandle transfer = transferOf(message->id());
  ASSERT_FALSE(transfer.isFinished());

  messenger->stop();
  EXPECT_TRUE(messenger->transfers().empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return transfer.isFinished(); }, kRequestWaitMs))
      << "the request in flight did not end";
  EXPECT_EQ(requestsFor("files1", parts), (std::vector<std::string>{"PUT 0"}));
  EXPECT_TRUE(requestsFor("files2", parts).empty());
  EXPECT_EQ(message->fileState(), FileState::uploading);
  EXPECT_EQ(message->status(), MessageStatus::sending);
  EXPECT_TRUE(message->file()->upload.done.empty());

  messenger->start();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return message->fileState() == FileState::sent; }, kTransferWaitMs))
      << message->fileStateRaw().value_or("none");
  EXPECT_EQ(message->file()->servers, (std::vector<std::string>{files1, files2}));
  // The resumed upload asks for each part: the one the server kept before the stop is not sent
  // again.
  const auto first = requestsFor("files1", parts);
  EXPECT_EQ(countOf(first, "PUT 0"), 1u);
  EXPECT_EQ(countOf(first, "HEAD 0"), 1u);
  EXPECT_EQ(countOf(first, "HEAD 1"), 1u);
  EXPECT_EQ(countOf(first, "PUT 1"), 1u);
  const auto second = requestsFor("files2", parts);
  EXPECT_EQ(countOf(second, "PUT 0"), 1u);
  EXPECT_EQ(countOf(second, "PUT 1"), 1u);
}

}  // namespace
}  // namespace ruvo::test
