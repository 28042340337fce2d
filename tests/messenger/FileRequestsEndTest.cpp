// A stop, or the messenger's end, leaves no request to a file server running: against a local
// server that never answers, the request in flight is aborted and nothing more is asked.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "files/FileCrypto.hpp"
#include "files/LocalHttpsServer.hpp"
#include "messenger/FileTestSupport.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "model/SealedValues.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo::test {
namespace {

using Server = testing::LocalHttpsServer;
using FileState = ChatMessage::FileState;
constexpr int kWaitMs = 20'000;

class FileRequestsEnd : public ReceiveFixture {
 protected:
  void SetUp() override {
    ReceiveFixture::SetUp();
    connect();
    // The real file-server client, on the direct route.
    messenger->relays->setProxy(ProxySetting::direct());
    rig.settings.setFileServers({server.url().toStdString()});
  }

  // Takes nothing; returns a sent file of two parts whose copies the local server holds.
  std::shared_ptr<ChatMessage> sentFile() {
    FileAttachment file;
    file.name = "film.bin";
    file.type = "public.data";
    file.size = 10;
    file.key = Bytes(32, 9);
    file.sha256 = std::string(64, 'a');
    file.parts = {FilePart{std::string(64, 'b'), 5}, FilePart{std::string(64, 'c'), 5}};
    file.servers = {server.url().toStdString()};
    auto message =
        ChatMessage::create(QUuid::createUuid(), file.name, true, now(), MessageStatus::delivered);
    message->setSealedFile(sealFileAttachment(file));
    message->setFileStateRaw(rawValue(FileState::sent));
    message->setContact(contact);
    context().insert(message);
    context().save();
    return message;
  }

  // Takes nothing; attaches a small file to the chat and returns its message once its upload
  // sends the first part (a file sealed just now is on no server: nothing is asked first).
  std::shared_ptr<ChatMessage> uploadSending() {
    messenger->sendFileData(Bytes(1000, 7), "a.bin", "public.data", contact);
    std::shared_ptr<ChatMessage> message;
    for (const auto& candidate : contact->messages()) {
      if (candidate->hasFile()) message = candidate;
    }
    EXPECT_TRUE(message);
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsOf("PUT") == 1; }, kWaitMs));
    return message;
  }

  // Takes nothing; returns a file message left uploading by an earlier run, with its blob in the
  // files folder, once its resumed upload asks the server whether it holds the first part.
  std::shared_ptr<ChatMessage> resumedUploadAsking() {
    const auto fileKey = platform::SymmetricKey::random(32);
    const FileCrypto::Sealed sealed = FileCrypto::seal(Bytes(1000, 7), fileKey);
    FileAttachment file;
    file.name = "b.bin";
    file.type = "public.data";
    file.size = 1000;
    file.key = Bytes(fileKey.bytes().begin(), fileKey.bytes().end());
    file.sha256 = sealed.name;
    file.parts = sealed.parts;
    auto message =
        ChatMessage::create(QUuid::createUuid(), file.name, true, now(), MessageStatus::sending);
    message->setSealedFile(sealFileAttachment(file));
    message->setFileStateRaw(rawValue(FileState::uploading));
    message->setContact(contact);
    context().insert(message);
    context().save();
    FileTransfer::makeFilesDirectory();
    writeFileAtomically(FileTransfer::blobURL(message->id()), sealed.bytes);
    messenger->resumeDownloads();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsOf("HEAD") == 1; }, kWaitMs));
    return message;
  }

  // Takes a message whose upload has one request in flight; stops the messenger and checks that
  // the request and the upload end, nothing more is asked and the message is left uploading.
  void stopEndsTheUploadOf(const std::shared_ptr<ChatMessage>& message) {
    ASSERT_TRUE(message);
    ASSERT_TRUE(messenger->transferTasks.contains(message->id()));
    const platform::TaskHandle upload = messenger->transferTasks.at(message->id());

    messenger->stop();
    ASSERT_TRUE(allEnded()) << "the request in flight did not end";
    EXPECT_TRUE(QTest::qWaitFor([&] { return upload.isFinished(); }, kWaitMs));
    EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent after the stop";
    EXPECT_EQ(message->fileState(), FileState::uploading) << "left for the next start";
  }

  std::size_t requestsOf(const QByteArray& method) const {
    return static_cast<std::size_t>(
        std::count_if(server.requests().begin(), server.requests().end(),
                      [&](const Server::Request& request) { return request.method == method; }));
  }

  // Waits until every connection to the server is closed: the requests in flight were aborted.
  bool allEnded() {
    return QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs);
  }

  Server server{[](const Server::Request&) {
    Server::Reply reply;
    reply.hold = true;
    return reply;
  }};
};

TEST_F(FileRequestsEnd, AStopEndsADeletionOfServerCopiesWhichALaterCallAsksAgain) {
  const auto message = sentFile();
  messenger->deleteServerCopies(message);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOf("DELETE") == 1; }, kWaitMs));
  ASSERT_EQ(messenger->deletionTasks.size(), 1u);
  const platform::TaskHandle deletion = messenger->deletionTasks.begin()->second;
  EXPECT_TRUE(message->file()->serverCopiesDeleted);

  messenger->stop();
  EXPECT_TRUE(messenger->deletionTasks.empty());
  ASSERT_TRUE(allEnded()) << "the deletion in flight did not end";
  EXPECT_TRUE(QTest::qWaitFor([&] { return deletion.isFinished(); }, kWaitMs));
  // The second part was never asked for; the message waits for a later call.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(message->file()->serverCopiesDeleted);

  messenger->start();
  messenger->deleteServerCopies(message);
  EXPECT_TRUE(QTest::qWaitFor([&] { return requestsOf("DELETE") == 2; }, kWaitMs));
}

TEST_F(FileRequestsEnd, AStopEndsAnUploadWhileItSendsAPart) {
  stopEndsTheUploadOf(uploadSending());
}

TEST_F(FileRequestsEnd, AStopEndsAResumedUploadWhileItAsksWhetherTheServerHoldsAPart) {
  stopEndsTheUploadOf(resumedUploadAsking());
}

TEST_F(FileRequestsEnd, TheMessengersEndEndsItsUploadsAndDeletions) {
  messenger->deleteServerCopies(sentFile());
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOf("DELETE") == 1; }, kWaitMs));
  ASSERT_TRUE(uploadSending());
  ASSERT_EQ(server.openConnections(), 2);

  messenger.reset();
  EXPECT_TRUE(allEnded()) << "a request in flight outlived the messenger";
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace ruvo::test
