// Receiving file offers, downloading and joining their parts, deleting the server copies, and
// the start-up steps that resume transfers and re-apply stored placeholders.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>

#include "crypto/Padding.hpp"
#include "files/FileCrypto.hpp"
#include "messenger/FileTestSupport.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FileState = ChatMessage::FileState;
using test::FakeServers;

const std::string server1 = "https://files1.example.com";
const std::string server2 = "https://files2.example.com";
const std::string server3 = "https://files3.example.com";

Bytes patterned(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return data;
}

bool partFilesExist(const QUuid& id, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (fs::exists(FileTransfer::partURL(id, static_cast<std::int64_t>(i)))) return true;
  }
  return false;
}

// Takes a message id; returns whether a write of its blob or parts left anything under a
// temporary name in the files folder.
bool temporariesExist(const QUuid& id) {
  const std::string name = FileTransfer::blobURL(id).stem().string();
  for (const auto& entry : fs::directory_iterator(FileTransfer::filesDirectory())) {
    const auto target = temporaryTargetName(entry.path().filename().string());
    if (target && target->rfind(name, 0) == 0) return true;
  }
  return false;
}

class FileDownloadTest : public test::ReceiveFixture {
 protected:
  void SetUp() override {
    ReceiveFixture::SetUp();
    // One key request can be made to fail: a lock that comes and goes between two requests.
    StorageKey::install([this] {
      ++requests;
      if (locked || requests == failRequest) throw VaultError(VaultError::Case::locked);
      return key;
    });
    messenger->blobStore = servers.factory();
    connect();
  }

  struct Shared {
    FileOffer offer;
    Bytes sealed;
  };
  // Takes plain bytes; seals them, puts the parts on the given servers and returns the offer.
  Shared share(const Bytes& data, const std::vector<std::string>& on = {server1, server2}) {
    const platform::SymmetricKey fileKey = platform::SymmetricKey::random(32);
    FileCrypto::Sealed sealed = FileCrypto::seal(data, fileKey);
    FileOffer offer;
    offer.id = QUuid::createUuid();
    offer.name = "photo.jpg";
    offer.type = "image/jpeg";
    offer.size = static_cast<std::int64_t>(data.size());
    offer.key = Bytes(fileKey.bytes().begin(), fileKey.bytes().end());
    offer.sha256 = sealed.name;
    offer.parts = FilePart::parts(sealed.bytes);
    offer.servers = on;
    offer.sentAt = now();
    std::size_t at = 0;
    for (const FilePart& part : offer.parts) {
      const Bytes bytes(sealed.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        sealed.bytes.begin() + static_cast<std::ptrdiff_t>(at) + part.size);
      for (const std::string& server : on) servers.blobs[server][part.sha256] = bytes;
      at += static_cast<std::size_t>(part.size);
    }
    return {offer, sealed.bytes};
  }

  void deliver(const FileOffer& offer) {
    messenger->handleIncomingEvent(seal(WireMessage{WireMessage::File{offer}}).event);
  }

  // Waits for the download of a message to end.
  bool settled(const QUuid& id) {
    return test::waitUntil([&] {
      const auto message = messenger->messageWithID(id);
      return !messenger->transfers().contains(id) &&
             (!message || message->fileState() != FileState::downloading);
    });
  }

  // Takes a record, a state and whether it is outgoing; returns a stored message of the contact.
  std::shared_ptr<ChatMessage> stored(const FileAttachment& file, FileState state,
                                      bool outgoing = false) {
    auto message = ChatMessage::create(QUuid::createUuid(), file.name, outgoing, now(),
                                       outgoing ? MessageStatus::sending : MessageStatus::received);
    message->setSealedFile(sealFileAttachment(file));
    message->setFileStateRaw(rawValue(state));
    message->setContact(contact);
    context().insert(message);
    return message;
  }

  static FileAttachment recordOf(const FileOffer& offer) {
    FileAttachment file;
    file.name = offer.name;
    file.type = offer.type;
    file.size = offer.size;
    file.key = offer.key;
    file.sha256 = offer.sha256;
    file.parts = offer.parts;
    file.servers = offer.servers;
    return file;
  }

  FakeServers servers;
  int failRequest = -1;
};

TEST_F(FileDownloadTest, AnOfferedFileIsFetchedCheckedKeptSealedAndRemovedFromTheServers) {
  const auto [offer, sealed] = share(patterned(4'500'000));
  ASSERT_EQ(offer.parts.size(), 2u);
  deliver(offer);
  const auto message = messenger->messageWithID(offer.id);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->fileState(), FileState::downloading);
  EXPECT_TRUE(messenger->transfers().contains(offer.id));
  ASSERT_TRUE(settled(offer.id));

  EXPECT_EQ(message->fileState(), FileState::available);
  EXPECT_EQ(readFileIfPresent(FileTransfer::blobURL(offer.id)), sealed);
  EXPECT_FALSE(partFilesExist(offer.id, 2));
  // The blob was written as the parts came, under a temporary name that is now the blob's.
  EXPECT_FALSE(temporariesExist(offer.id));
  // Every part came from the first server, in the contact's isolation group.
  EXPECT_EQ(servers.callsOf("download", server1).size(), 2u);
  EXPECT_TRUE(servers.callsOf("download", server2).empty());
  EXPECT_EQ(servers.made.front().isolation, messenger->contactIsolationKey(*contact));
  // The receiver removes the copies it no longer needs, under the file's own key.
  test::pump();
  EXPECT_EQ(servers.callsOf("delete").size(), 4u);
  EXPECT_TRUE(message->file()->serverCopiesDeleted);
  EXPECT_EQ(servers.signers.back(), hexString(Messenger::fileSigningKey(offer.key).publicKey()));
  EXPECT_TRUE(messenger->transfers().empty());
}

TEST_F(FileDownloadTest, OffersAreCheckedAndDownloadedByWhatTheirPartsWeigh) {
  // Hashes in upper case are accepted as the same hashes and download.
  auto upper = share(patterned(3000)).offer;
  const std::string lowerHash = upper.sha256;
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
  for (FilePart& part : upper.parts) {
    std::transform(part.sha256.begin(), part.sha256.end(), part.sha256.begin(), ::toupper);
  }
  deliver(upper);
  ASSERT_TRUE(messenger->messageWithID(upper.id));
  ASSERT_TRUE(settled(upper.id));
  const auto upperMessage = messenger->messageWithID(upper.id);
  EXPECT_EQ(upperMessage->file()->sha256, lowerHash);
  EXPECT_EQ(upperMessage->fileState(), FileState::available);

  // Parts that weigh more than the declared file can seal to are no offer of that file.
  auto inflated = share(patterned(4'500'000)).offer;
  inflated.size = 1000;
  deliver(inflated);
  EXPECT_FALSE(messenger->messageWithID(inflated.id));

  // The automatic download goes by the bytes to fetch: a file of exactly the limit seals to more.
  rig.settings.setAutoDownloadMB(1);
  servers.calls.clear();
  const auto atLimit = share(patterned(1'048'576)).offer;
  deliver(atLimit);
  const auto waiting = messenger->messageWithID(atLimit.id);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->fileState(), FileState::waiting);
  EXPECT_TRUE(servers.calls.empty());
}

TEST_F(FileDownloadTest, OnlyWaitingAndFailedFilesOfAChatStartADownload) {
  const auto offer = share(patterned(2000)).offer;
  for (const FileState state :
       {FileState::downloading, FileState::available, FileState::sent, FileState::uploading}) {
    SCOPED_TRACE(rawValue(state));
    const auto message = stored(recordOf(offer), state);
    messenger->downloadFile(message);
    test::pump();
    EXPECT_EQ(message->fileState(), state);
    EXPECT_TRUE(messenger->transfers().empty());
  }
  auto orphan =
      ChatMessage::create(QUuid::createUuid(), "x", false, now(), MessageStatus::received);
  orphan->setSealedFile(sealFileAttachment(recordOf(offer)));
  orphan->setFileStateRaw(rawValue(FileState::waiting));
  messenger->downloadFile(orphan);
  EXPECT_EQ(orphan->fileState(), FileState::waiting);
  EXPECT_TRUE(servers.calls.empty());

  const auto failed = stored(recordOf(offer), FileState::failed);
  messenger->downloadFile(failed);
  ASSERT_TRUE(settled(failed->id()));
  EXPECT_EQ(failed->fileState(), FileState::available);
}

TEST_F(FileDownloadTest, DownloadPartsJoinsPartsOnDiskWithFetchedOnesAndTriesTheNextServer) {
  const std::vector<Bytes> bytes = {patterned(100), patterned(200), patterned(300),
                                    patterned(400)};
  std::vector<FilePart> parts;
  Bytes whole;
  for (const Bytes& part : bytes) {
    parts.push_back({Blossom::sha256Hex(part), static_cast<std::int64_t>(part.size())});
    servers.blobs[server1][parts.back().sha256] = part;
    servers.blobs[server2][parts.back().sha256] = part;
    whole.insert(whole.end(), part.begin(), part.end());
  }
  servers.corruptDownloads.insert(server1);
  const QUuid id = QUuid::createUuid();
  fs::create_directories(FileTransfer::filesDirectory());
  writeFileAtomically(FileTransfer::partURL(id, 0), bytes[0]);
  writeFileAtomically(FileTransfer::partURL(id, 2), bytes[2]);
  // A part file of another length (a torn write) is fetched again, not trusted.
  writeFileAtomically(FileTransfer::partURL(id, 3), Bytes(10, 7));

  test::FakeBlobStore store(servers);
  // Takes a message, the servers and where fractions and arrivals go; returns the joined file.
  const auto run = [&](const QUuid& message, std::vector<std::string> from,
                       std::vector<double>* fractions, std::vector<std::size_t>* arrivals) {
    std::shared_ptr<FileTransfer::JoinedFile> result;
    bool ended = false;
    auto task = FileTransfer::downloadParts(
        message, parts, std::move(from), store,
        [fractions](double fraction) {
          if (fractions) fractions->push_back(fraction);
        },
        {},
        [arrivals](ByteView, std::size_t arrived) {
          if (arrivals) arrivals->push_back(arrived);  // one worker step after the other
        });
    auto handle = platform::TaskHandle::start(
        [&](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
          result = co_await task;
          ended = true;
        });
    EXPECT_TRUE(test::waitUntil([&] { return ended; }));
    return result;
  };

  std::vector<double> fractions;
  std::vector<std::size_t> arrivals;
  const auto joined = run(id, {server1, server2}, &fractions, &arrivals);
  ASSERT_TRUE(joined);
  EXPECT_EQ(Bytes(joined->bytes().begin(), joined->bytes().end()), whole);
  // Every part reaches the worker in order, those on disk included.
  EXPECT_EQ(arrivals, (std::vector<std::size_t>{100, 300, 600, 1000}));
  const auto downloads = servers.callsOf("download");
  ASSERT_EQ(downloads.size(), 4u);
  EXPECT_EQ(downloads[0].server, server1);
  EXPECT_EQ(downloads[1].server, server2);
  EXPECT_EQ(downloads[1].sha256, parts[1].sha256);
  EXPECT_EQ(downloads[3].sha256, parts[3].sha256);
  EXPECT_EQ(readFileIfPresent(FileTransfer::partURL(id, 1)), bytes[1]);
  EXPECT_EQ(readFileIfPresent(FileTransfer::partURL(id, 3)), bytes[3]);
  // Progress starts from the bytes already on the device.
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.front(), (0.5 * 200 + 400) / 1000);
  EXPECT_EQ(fractions.back(), 1.0);

  // No server has a part: nothing is joined, and the parts fetched before it stay on disk.
  servers.calls.clear();
  const QUuid other = QUuid::createUuid();
  servers.blobs[server2].erase(parts[2].sha256);
  EXPECT_FALSE(run(other, {server2}, nullptr, nullptr));
  EXPECT_EQ(readFileIfPresent(FileTransfer::partURL(other, 1)), bytes[1]);
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(other, 2)));
  EXPECT_FALSE(run(QUuid::createUuid(), {}, nullptr, nullptr));
  EXPECT_EQ(servers.callsOf("download").size(), 3u);
  FileTransfer::deleteLocalCopies(id);
  FileTransfer::deleteLocalCopies(other);
}

TEST_F(FileDownloadTest, NoPartFileIsWrittenOnceTheDownloadIsCancelled) {
  const Bytes first = patterned(1000);
  const Bytes second = patterned(2000);
  const std::vector<FilePart> parts = {
      {Blossom::sha256Hex(first), static_cast<std::int64_t>(first.size())},
      {Blossom::sha256Hex(second), static_cast<std::int64_t>(second.size())}};
  servers.blobs[server1][parts[0].sha256] = first;
  servers.blobs[server1][parts[1].sha256] = second;
  const auto cancel = std::make_shared<platform::CancelHandle>();
  // Cancelled as the second part is asked for, while the first one's write may be under way.
  test::FakeBlobStore store(servers);
  const QUuid id = QUuid::createUuid();
  std::shared_ptr<FileTransfer::JoinedFile> result;
  bool ended = false;
  auto task = FileTransfer::downloadParts(
      id, parts, {server1}, store,
      [&](double) {
        if (servers.callsOf("download").size() == 2 && !cancel->isCancelled()) cancel->cancel();
      },
      cancel);
  auto handle = platform::TaskHandle::start(
      [&](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
        result = co_await task;
        ended = true;
      });
  ASSERT_TRUE(test::waitUntil([&] { return ended; }));
  EXPECT_FALSE(result);
  // Whatever the first write had done when the cancel came, nothing follows it.
  const bool firstKept = fs::exists(FileTransfer::partURL(id, 0));
  QThread::msleep(50);
  test::pump();
  EXPECT_EQ(fs::exists(FileTransfer::partURL(id, 0)), firstKept);
  EXPECT_FALSE(fs::exists(FileTransfer::partURL(id, 1)));
  FileTransfer::deleteLocalCopies(id);
}

TEST_F(FileDownloadTest, AJoinedFileThatDoesNotMatchFailsAndStartsAfreshOnRetry) {
  auto offer = share(patterned(5'000'000)).offer;
  offer.sha256 = std::string(64, 'c');
  deliver(offer);
  ASSERT_TRUE(settled(offer.id));
  const auto message = messenger->messageWithID(offer.id);
  EXPECT_EQ(message->fileState(), FileState::failed);
  EXPECT_FALSE(partFilesExist(offer.id, offer.parts.size()));
  EXPECT_FALSE(fs::exists(FileTransfer::blobURL(offer.id)));
  // What was written on towards the blob as the parts came goes with the failed file.
  EXPECT_TRUE(test::waitUntil([&] { return !temporariesExist(offer.id); }));
  EXPECT_TRUE(servers.callsOf("delete").empty());

  servers.calls.clear();
  messenger->downloadFile(message);
  ASSERT_TRUE(settled(offer.id));
  EXPECT_EQ(servers.callsOf("download").size(), offer.parts.size());
}

TEST_F(FileDownloadTest, WithoutARouteForTwoMinutesTheDownloadFailsUnasked) {
  messenger->relays->setProxy(ProxySetting::offline());
  const auto offer = share(patterned(2000)).offer;
  deliver(offer);
  const auto message = messenger->messageWithID(offer.id);
  rig.clock.advance(119s);
  test::pump();
  EXPECT_EQ(message->fileState(), FileState::downloading);
  rig.clock.advance(1s);
  test::pump();
  EXPECT_EQ(message->fileState(), FileState::failed);
  EXPECT_TRUE(servers.calls.empty());
  EXPECT_TRUE(messenger->transfers().empty());
}

TEST_F(FileDownloadTest, StartResumesDownloadsAndUploads) {
  const auto offer = share(patterned(2000)).offer;
  const auto downloading = stored(recordOf(offer), FileState::downloading);

  // An upload that a quit interrupted: its blob is on disk, its record lists no server.
  const auto outgoingShare = share(patterned(3000), {});
  FileAttachment outgoingFile = recordOf(outgoingShare.offer);
  outgoingFile.servers.clear();
  const auto uploading = stored(outgoingFile, FileState::uploading, true);
  fs::create_directories(FileTransfer::filesDirectory());
  writeFileAtomically(FileTransfer::blobURL(uploading->id()), outgoingShare.sealed);
  rig.settings.setFileServers({server3, server2});

  messenger->resumeDownloads();
  ASSERT_TRUE(settled(downloading->id()));
  test::pump();
  EXPECT_EQ(downloading->fileState(), FileState::available);
  EXPECT_EQ(uploading->fileState(), FileState::sent);
  EXPECT_EQ(uploading->file()->servers, (std::vector<std::string>{server3, server2}));
}

TEST_F(FileDownloadTest, PlaceholdersAreReplacedOnlyOnceTheirMessageApplies) {
  const QUuid textID = QUuid::createUuid();
  messenger->storeUnsupportedMessage(text("now readable", textID).padded(), contact);
  const auto placeholder = contact->messages().back();
  ASSERT_EQ(contact->unreadCount(), 1);

  // Opening works, storing the applied text does not: the placeholder is the only copy and stays.
  failRequest = requests + 2;
  messenger->reapplyUnsupportedMessages();
  EXPECT_TRUE(messenger->messageWithID(placeholder->id()));
  EXPECT_FALSE(messenger->messageWithID(textID));
  EXPECT_EQ(contact->unreadCount(), 1);

  const std::string unknown = R"({"laterKind":{"x":1}})";
  messenger->storeUnsupportedMessage(padMessage(Bytes(unknown.begin(), unknown.end())), contact);
  const auto stillUnknown = contact->messages().back();
  ASSERT_EQ(contact->unreadCount(), 2);
  messenger->reapplyUnsupportedMessages();
  EXPECT_FALSE(messenger->messageWithID(placeholder->id()));
  const auto applied = messenger->messageWithID(textID);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->body(), "now readable");
  EXPECT_TRUE(messenger->messageWithID(stillUnknown->id()));
  EXPECT_EQ(contact->unreadCount(), 2);
}

// Wherever the vault locks during a replay (here in the receipt sent at once after the text), the
// text ends up either still held or applied, never both, and nothing half-done waits unsaved.
TEST_F(FileDownloadTest, AReplayThatFailsAnywhereKeepsThePlaceholderAlone) {
  rig.settings.setDelayAutomaticReplies(false);
  for (int step = 1;; ++step) {
    ASSERT_LT(step, 20) << "the replay never succeeded";
    SCOPED_TRACE(step);
    const QUuid textID = QUuid::createUuid();
    messenger->storeUnsupportedMessage(text("held", textID).padded(), contact);
    const auto placeholder = contact->messages().back();
    messenger->context.save();
    failRequest = requests + step;
    messenger->reapplyUnsupportedMessages();
    failRequest = -1;
    const bool held = messenger->messageWithID(placeholder->id()) != nullptr;
    const bool applied = messenger->messageWithID(textID) != nullptr;
    EXPECT_NE(held, applied);
    EXPECT_FALSE(messenger->context.hasChanges());
    if (applied) break;
    // Out of the way for the next step.
    messenger->context.remove(placeholder);
    messenger->context.save();
  }
}

TEST_F(FileDownloadTest, ServerCopiesAreDeletedOnceOnEveryServerThatGotParts) {
  const auto offer = share(patterned(2000)).offer;
  FileAttachment file = recordOf(offer);
  file.upload.done[server3] = {0};

  // A received group file stays: other members may still need it.
  auto group = ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::active, false);
  context().insert(group);
  const auto groupFile = stored(file, FileState::available);
  groupFile->setGroup(group);
  groupFile->setContact(nullptr);
  messenger->deleteServerCopies(groupFile);
  test::pump();
  EXPECT_TRUE(servers.calls.empty());

  // Without a route the deletion is given up and can be asked for again later.
  messenger->relays->setProxy(ProxySetting::offline());
  const auto message = stored(file, FileState::available);
  messenger->deleteServerCopies(message);
  EXPECT_TRUE(message->file()->serverCopiesDeleted);
  rig.clock.advance(120s);
  test::pump();
  EXPECT_FALSE(message->file()->serverCopiesDeleted);
  EXPECT_TRUE(servers.calls.empty());

  messenger->relays->setProxy(ProxySetting::direct());
  messenger->deleteServerCopies(message);
  test::pump();
  std::set<std::string> asked;
  for (const auto& call : servers.callsOf("delete")) asked.insert(call.server);
  EXPECT_EQ(asked, (std::set<std::string>{server1, server2, server3}));
  EXPECT_EQ(servers.callsOf("delete").size(), 3u * offer.parts.size());
  messenger->deleteServerCopies(message);
  test::pump();
  EXPECT_EQ(servers.callsOf("delete").size(), 3u * offer.parts.size());

  // A lock between opening and resealing the record leaves the stored record whole.
  servers.calls.clear();
  const auto lockedOnce = stored(file, FileState::available);
  failRequest = requests + 2;
  messenger->deleteServerCopies(lockedOnce);
  const auto kept = lockedOnce->file();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->key, offer.key);
  EXPECT_EQ(kept->parts, offer.parts);
}

}  // namespace
}  // namespace ruvo
