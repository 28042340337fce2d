// Attaching files, uploading their parts to the file servers and offering them to the contact.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/FileCrypto.hpp"
#include "messenger/FileTestSupport.hpp"
#include "messenger/SendingTestSupport.hpp"
#include "relay/ServerListSigner.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeServers;

const std::string s1 = "https://files1.example.com";
const std::string s2 = "https://files2.example.com";
const std::string s3 = "https://files3.example.com";

// Bytes that seal to two parts.
Bytes twoPartData() {
  Bytes data(4'500'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  return data;
}

class FileSendTest : public test::SendingTest {
 protected:
  void SetUp() override {
    SendingTest::SetUp();
    // One key request can be made to fail: a lock that comes and goes between two requests.
    StorageKey::install([this] {
      ++keyRequests;
      if (locked || keyRequests == failRequest) throw VaultError(VaultError::Case::locked);
      return key;
    });
    messenger->blobStore = servers.factory();
    rig.settings.setFileServers({s1, s2, s3});
    contact = connectedContact();
  }

  // Takes bytes; attaches them to the contact and returns the new message once it is sealed,
  // which starts its upload.
  std::shared_ptr<ChatMessage> attachSealed(const Bytes& data, const std::string& name) {
    const std::size_t before = contact->messages().size();
    messenger->sendFileData(data, name, "public.data", contact);
    if (!test::waitUntil([&] { return messenger->attaching.empty(); })) return nullptr;
    test::pump();
    const auto messages = contact->messages();
    if (messages.size() != before + 1) return nullptr;
    for (const auto& message : messages) {
      if (message->hasFile() && !known.contains(message->id())) {
        known.insert(message->id());
        return message;
      }
    }
    return nullptr;
  }

  // Takes bytes; attaches them to the contact and returns the new message once its upload ended
  // (it offers the file once the blob is synced, on another worker than the sealing).
  std::shared_ptr<ChatMessage> attach(const Bytes& data, const std::string& name = "a/b.bin") {
    const auto message = attachSealed(data, name);
    if (!message ||
        !test::waitUntil([&] { return !messenger->uploading.contains(message->id()); })) {
      return nullptr;
    }
    return message;
  }

  std::optional<FileOffer> queuedOffer() {
    for (const auto& opened : openQueued(*contact)) {
      if (const auto* file = std::get_if<WireMessage::File>(&opened.message.value)) {
        return file->offer;
      }
    }
    return std::nullopt;
  }

  FakeServers servers;
  std::shared_ptr<Contact> contact;
  std::set<QUuid> known;
  int failRequest = -1;
};

TEST_F(FileSendTest, AFileIsSealedKeptUploadedToTwoServersAndOffered) {
  contact->setDisappearAfter(3600);
  const Bytes data = twoPartData();
  const auto message = attach(data, "../notes 1.bin");
  ASSERT_TRUE(message);

  const auto blob = readFileIfPresent(FileTransfer::blobURL(message->id()));
  ASSERT_TRUE(blob);
  const auto file = message->file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(file->key.size(), 32u);
  EXPECT_EQ(file->sha256, Blossom::sha256Hex(*blob));
  EXPECT_EQ(file->parts, FilePart::parts(*blob));
  ASSERT_EQ(file->parts.size(), 2u);
  EXPECT_EQ(FileCrypto::open(*blob, platform::SymmetricKey(file->key), file->size), data);
  EXPECT_EQ(file->name, message->body());
  EXPECT_TRUE(message->outgoing());
  EXPECT_EQ(message->expiresAt(), message->date() + std::chrono::duration<double>(3600));

  // Two servers hold every part; the third is never asked. Sealed just now, the file can be on
  // no server: none is asked for a part before it is sent.
  EXPECT_TRUE(servers.callsOf("has").empty());
  EXPECT_EQ(file->servers, (std::vector<std::string>{s1, s2}));
  EXPECT_EQ(file->upload.complete, file->servers);
  EXPECT_EQ(file->upload.done.at(s1), (std::set<std::int64_t>{0, 1}));
  EXPECT_EQ(file->upload.done.at(s2), (std::set<std::int64_t>{0, 1}));
  EXPECT_TRUE(servers.callsOf("has", s3).empty());
  EXPECT_TRUE(servers.callsOf("upload", s3).empty());
  Bytes joined = servers.blobs[s2][file->parts[0].sha256];
  const Bytes& second = servers.blobs[s2][file->parts[1].sha256];
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, *blob);
  // Uploads travel in the chat's isolation group, signed by the file's own key.
  ASSERT_EQ(servers.made.size(), 1u);
  EXPECT_EQ(servers.made[0].isolation, messenger->contactIsolationKey(*contact));
  EXPECT_EQ(servers.signers.front(), hexString(Messenger::fileSigningKey(file->key).publicKey()));

  EXPECT_EQ(message->fileState(), ChatMessage::FileState::sent);
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  const auto offer = queuedOffer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->id, message->id());
  EXPECT_EQ(offer->servers, file->servers);
  EXPECT_EQ(offer->key, file->key);
  EXPECT_EQ(offer->sha256, file->sha256);
  EXPECT_EQ(offer->parts, file->parts);
  EXPECT_EQ(offer->ttl, 3600);
  EXPECT_TRUE(messenger->transfers().empty());
  EXPECT_TRUE(messenger->uploading.empty());
}

// Holds every worker of the global pool until released (also when a test ends early).
class HeldWorkers {
 public:
  HeldWorkers() : pool_(*QThreadPool::globalInstance()), threads_(pool_.maxThreadCount()) {
    pool_.setMaxThreadCount(1);
    // The semaphores outlive this object: the worker may still be inside `acquire` when the
    // destructor has returned.
    pool_.start([gates = gates_] {
      gates->holding.release();
      gates->gate.acquire();
    });
    gates_->holding.acquire();
  }
  ~HeldWorkers() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    gates_->gate.release();
    pool_.setMaxThreadCount(threads_);
  }

 private:
  struct Gates {
    QSemaphore holding;
    QSemaphore gate;
  };
  QThreadPool& pool_;
  int threads_;
  std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
  bool released_ = false;
};

TEST_F(FileSendTest, AttachingShowsTheMessageAtOnceAndSealsOnAWorker) {
  const Bytes data = twoPartData();
  std::shared_ptr<ChatMessage> message;
  QUuid goneID;
  {
    HeldWorkers held;
    // With no worker free, the call must come back before anything is sealed.
    messenger->sendFileData(data, "film.mp4", "video/mp4", contact);
    ASSERT_EQ(contact->messages().size(), 1u);
    message = contact->messages().front();
    EXPECT_EQ(message->status(), ChatMessage::Status::sending);
    EXPECT_EQ(message->fileState(), ChatMessage::FileState::uploading);
    EXPECT_EQ(message->body(), "film.mp4");
    EXPECT_TRUE(message->file()->parts.empty());
    EXPECT_FALSE(fs::exists(FileTransfer::blobURL(message->id())));

    // A second file, deleted while it waits: nothing of it may stay behind.
    messenger->sendFileData(Bytes(3000, 5), "gone.bin", "public.data", contact);
    for (const auto& other : contact->messages()) {
      if (other != message) goneID = other->id();
    }
    messenger->context.remove(messenger->messageWithID(goneID));
    messenger->context.save();
  }
  ASSERT_TRUE(test::waitUntil([&] { return messenger->attaching.empty(); }));
  ASSERT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
  test::pump();
  EXPECT_FALSE(fs::exists(FileTransfer::blobURL(goneID)));
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::sent);

  // The offer names the type by its identifier, and what a peer fetches opens to the same bytes.
  const auto offer = queuedOffer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->type, "public.mpeg-4");
  Bytes fetched;
  for (const FilePart& part : offer->parts) {
    const Bytes& bytes = servers.blobs[offer->servers.front()][part.sha256];
    fetched.insert(fetched.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(FileCrypto::open(fetched, platform::SymmetricKey(offer->key), offer->size), data);
}

TEST_F(FileSendTest, ASealingThatEndsWhileStoppedLeavesTheUploadToTheNextStart) {
  std::shared_ptr<ChatMessage> message;
  {
    HeldWorkers held;
    messenger->sendFileData(Bytes(3000, 8), "late.bin", "public.data", contact);
    ASSERT_EQ(contact->messages().size(), 1u);
    message = contact->messages().front();
    messenger->stop();
  }
  ASSERT_TRUE(test::waitUntil([&] { return messenger->attaching.empty(); }));
  test::pump();
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::uploading);
  EXPECT_EQ(message->file()->parts.size(), 1u);
  EXPECT_TRUE(servers.calls.empty());
  EXPECT_TRUE(messenger->transfers().empty());

  messenger->start();
  ASSERT_TRUE(
      test::waitUntil([&] { return message->fileState() == ChatMessage::FileState::sent; }));
  EXPECT_TRUE(queuedOffer());
}

// A file still being sealed has no outbox item yet and is not stranded: a start meanwhile (the
// app unlocked again) leaves it sending, and its upload offers it.
TEST_F(FileSendTest, AStartWhileTheFileIsSealedLeavesItSendingUntilItIsOffered) {
  std::shared_ptr<ChatMessage> message;
  {
    HeldWorkers held;
    messenger->sendFileData(Bytes(3000, 8), "held.bin", "public.data", contact);
    ASSERT_EQ(contact->messages().size(), 1u);
    message = contact->messages().front();
    messenger->stop();
    messenger->start();
    EXPECT_EQ(message->status(), ChatMessage::Status::sending);
    EXPECT_EQ(message->fileState(), ChatMessage::FileState::uploading);
  }
  ASSERT_TRUE(
      test::waitUntil([&] { return message->fileState() == ChatMessage::FileState::sent; }));
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  EXPECT_TRUE(queuedOffer());
}

// An offer whose outbox item a crash lost shows failed at the start; its retry offers the file
// again without uploading anything anew.
TEST_F(FileSendTest, AnOfferLostBeforeItsOutboxItemWasKeptFailsAndARetryOffersItAgain) {
  const auto message = attach(Bytes(3000, 4), "lost.bin");
  ASSERT_TRUE(message);
  ASSERT_EQ(message->fileState(), ChatMessage::FileState::sent);
  messenger->context.removeAll<OutboxItem>();
  messenger->context.save();

  messenger->start();
  test::pump();
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);

  servers.calls.clear();
  messenger->retryMessage(message);
  ASSERT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::sent);
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  EXPECT_TRUE(servers.calls.empty());
  const auto offer = queuedOffer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->id, message->id());
}

TEST_F(FileSendTest, ASealingThatCannotBeKeptFailsTheMessageForGood) {
  // Something other than a folder where the files folder goes: the blob cannot be written.
  const fs::path folder = FileTransfer::filesDirectory();
  const fs::path away = folder.string() + ".away";
  std::error_code ignored;
  fs::create_directories(folder.parent_path());
  fs::rename(folder, away, ignored);
  { std::ofstream blocker(folder); }
  ASSERT_TRUE(fs::is_regular_file(folder));

  messenger->sendFileData(Bytes(2000, 6), "x.bin", "public.data", contact);
  const bool settled = test::waitUntil([&] { return messenger->attaching.empty(); });
  fs::remove(folder, ignored);
  fs::rename(away, folder, ignored);
  ASSERT_TRUE(settled);
  ASSERT_EQ(contact->messages().size(), 1u);
  const auto message = contact->messages().front();
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);

  // Its bytes are gone: a retry fails again without asking any server, and never stays
  // "uploading" (as after a restart in the middle of sealing).
  messenger->retryMessage(message);
  test::pump();
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);
  EXPECT_TRUE(servers.calls.empty());
  EXPECT_TRUE(messenger->uploading.empty());
}

// The blob is synced into place beside the upload; the file is offered only once it is there.
TEST_F(FileSendTest, ABlobThatCannotBeSyncedIntoPlaceFailsTheUploadBeforeItsOffer) {
  std::shared_ptr<ChatMessage> message;
  {
    HeldWorkers held;
    messenger->sendFileData(Bytes(3000, 2), "x.bin", "public.data", contact);
    ASSERT_EQ(contact->messages().size(), 1u);
    message = contact->messages().front();
    // A folder with something in it where the blob goes: the blob is written, but its rename
    // into place fails.
    fs::create_directories(FileTransfer::blobURL(message->id()) / "in the way");
  }
  ASSERT_TRUE(test::waitUntil([&] { return messenger->attaching.empty(); }));
  ASSERT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
  fs::remove_all(FileTransfer::blobURL(message->id()));
  EXPECT_FALSE(servers.callsOf("upload").empty());
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  EXPECT_FALSE(queuedOffer());

  // Its bytes are gone: a retry fails again without asking any server.
  servers.calls.clear();
  messenger->retryMessage(message);
  ASSERT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);
  EXPECT_TRUE(servers.calls.empty());
}

TEST_F(FileSendTest, AnUploadWhoseSealedFileIsGoneFails) {
  servers.refuseUploadsAfter[s1] = 0;
  servers.refuseUploadsAfter[s2] = 0;
  servers.refuseUploadsAfter[s3] = 0;
  const auto message = attach(twoPartData());
  ASSERT_TRUE(message);
  ASSERT_EQ(message->fileState(), ChatMessage::FileState::failed);
  ASSERT_FALSE(message->file()->parts.empty());
  fs::remove(FileTransfer::blobURL(message->id()));
  servers.calls.clear();

  // The sealed file is looked for on a worker, which may have found it gone before the retry
  // returns; either way the upload ends failed, having asked no server. (That a second upload of
  // a message waits for the first is shown where an upload waits for its route.)
  messenger->retryMessage(message);
  ASSERT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::failed);
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  EXPECT_TRUE(servers.calls.empty());
  EXPECT_TRUE(messenger->transfers().empty());
}

TEST_F(FileSendTest, SizeLimitAndWhatCanBeAttached) {
  const Bytes largest(static_cast<std::size_t>(Messenger::largestFile), 1);
  EXPECT_TRUE(attach(largest));
  try {
    messenger->sendFileData(Bytes(largest.size() + 1, 1), "big", "public.data", contact);
    ADD_FAILURE() << "accepted a file over the limit";
  } catch (const Messenger::FileError& error) {
    EXPECT_EQ(error.errorCase(), Messenger::FileError::Case::tooLarge);
    EXPECT_EQ(error.errorDescription(), "Files can be up to 25 MB.");
  }

  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  const fs::path oversized = folder / "oversized.bin";
  { std::ofstream out(oversized); }
  fs::resize_file(oversized, static_cast<std::uintmax_t>(Messenger::largestFile) + 1);
  const fs::path pipe = folder / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path text = folder / "notes.txt";
  {
    std::ofstream out(text);
    out << "hello there\n";
  }
  const fs::path unknown = folder / "blob";
  {
    std::ofstream out(unknown, std::ios::binary);
    out << std::string("\x01\x02\xfe\xff\x00\x10", 6);
  }

  using Case = Messenger::FileError::Case;
  struct Row {
    fs::path path;
    std::optional<Case> error;
    std::string type;
  };
  // Only regular files are read: a pipe or a device would block or never end.
  const std::vector<Row> rows = {
      {oversized, Case::tooLarge, {}},
      {pipe, Case::unreadable, {}},
      {"/dev/zero", Case::unreadable, {}},
      {folder, Case::unreadable, {}},
      {folder / "missing", Case::unreadable, {}},
      {text, std::nullopt, "public.plain-text"},
      {unknown, std::nullopt, "public.data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    const std::size_t before = contact->messages().size();
    try {
      messenger->sendFile(row.path.string(), contact);
      EXPECT_FALSE(row.error);
    } catch (const Messenger::FileError& error) {
      EXPECT_EQ(std::optional<Case>(error.errorCase()), row.error);
    }
    EXPECT_EQ(contact->messages().size(), before + (row.error ? 0 : 1));
    if (!row.error) {
      std::shared_ptr<ChatMessage> added;
      for (const auto& message : contact->messages()) {
        if (message->hasFile() && message->body() == row.path.filename().string()) added = message;
      }
      ASSERT_TRUE(added);
      EXPECT_EQ(added->file()->type, row.type);
    }
  }
}

TEST_F(FileSendTest, NothingIsStoredForAChatThatCannotSendOrARecordThatCannotBeSealed) {
  contact->setState(Contact::State::ended);
  EXPECT_NO_THROW(messenger->sendFileData(Bytes(10, 1), "x", "public.data", contact));
  EXPECT_TRUE(contact->messages().empty());
  contact->setState(Contact::State::connected);

  // The body seals, the file record does not: the error reaches the chat and nothing stays
  // behind that would show "uploading" for ever.
  failRequest = keyRequests + 2;
  EXPECT_THROW(messenger->sendFileData(Bytes(10, 1), "x", "public.data", contact), VaultError);
  EXPECT_EQ(keyRequests, failRequest);
  EXPECT_TRUE(contact->messages().empty());
  EXPECT_TRUE(servers.calls.empty());
  EXPECT_TRUE(messenger->uploading.empty());
}

TEST_F(FileSendTest, ServersThatRefuseOrAlreadyHoldParts) {
  // The first server refuses the first part: the next two get the file, in that order.
  servers.refuseUploadsAfter[s1] = 0;
  const auto refused = attach(Bytes(1000, 2));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->file()->servers, (std::vector<std::string>{s2, s3}));
  EXPECT_FALSE(refused->file()->upload.done.contains(s1));
  EXPECT_EQ(queuedOffer()->servers, (std::vector<std::string>{s2, s3}));

  // Only one server works: the offer names it alone. None works: the message fails.
  servers.refuseUploadsAfter[s2] = 0;
  const auto single = attach(Bytes(1001, 2));
  EXPECT_EQ(single->file()->servers, (std::vector<std::string>{s3}));
  servers.refuseUploadsAfter[s3] = 0;
  const auto none = attach(Bytes(1002, 2));
  EXPECT_EQ(none->fileState(), ChatMessage::FileState::failed);
  EXPECT_EQ(none->status(), ChatMessage::Status::failed);
  EXPECT_TRUE(none->file()->servers.empty());
  servers.refuseUploadsAfter.clear();

  // A retried upload starts with the server that holds the most parts and sends it only what it
  // lacks; a server that answers the existence check with yes for every part gets no upload.
  servers.refuseUploadsAfter = {{s1, 0}, {s2, 1}, {s3, 0}};
  const auto retried = attach(twoPartData());
  ASSERT_EQ(retried->fileState(), ChatMessage::FileState::failed);
  EXPECT_EQ(retried->file()->upload.done,
            (std::map<std::string, std::set<std::int64_t>>{{s2, {0}}}));
  const auto parts = retried->file()->parts;
  servers.blobs[s1][parts[0].sha256] = servers.blobs[s2][parts[0].sha256];
  servers.blobs[s1][parts[1].sha256] = Bytes{};  // held, as far as its answer goes
  servers.refuseUploadsAfter.clear();
  servers.calls.clear();

  messenger->retryMessage(retried);
  // A retry reads the sealed file from the files folder on a worker first.
  ASSERT_TRUE(test::waitUntil([&] { return !messenger->uploading.contains(retried->id()); }));
  const auto uploads = servers.callsOf("upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].server, s2);
  EXPECT_EQ(uploads[0].sha256, parts[1].sha256);
  EXPECT_TRUE(servers.callsOf("has", s3).empty());
  EXPECT_EQ(retried->file()->servers, (std::vector<std::string>{s2, s1}));
  EXPECT_EQ(retried->fileState(), ChatMessage::FileState::sent);
}

TEST_F(FileSendTest, AnUploadWaitsForTheRouteAtMostTwoMinutes) {
  for (const bool routeComesUp : {false, true}) {
    SCOPED_TRACE(routeComesUp);
    messenger->relays->setProxy(ProxySetting::offline());
    const auto message = attachSealed(Bytes(100, 3), "route.bin");
    ASSERT_TRUE(message);
    const QUuid id = message->id();
    EXPECT_EQ(messenger->transfers().at(id), 0.0);
    EXPECT_TRUE(messenger->uploading.contains(id));

    // A second upload of the same message returns at once.
    bool secondEnded = false;
    auto second =
        platform::TaskHandle::start([&](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
          QCoro::Task<> upload = messenger->uploadFile(id);
          co_await upload;
          secondEnded = true;
        });
    EXPECT_TRUE(secondEnded);

    rig.clock.advance(119s);
    test::pump();
    EXPECT_EQ(message->fileState(), ChatMessage::FileState::uploading);
    if (routeComesUp) messenger->relays->setProxy(ProxySetting::direct());
    rig.clock.advance(1s);
    // The offer waits for the blob's sync too, which a worker may still be doing.
    EXPECT_TRUE(test::waitUntil([&] { return messenger->uploading.empty(); }));
    EXPECT_EQ(message->fileState(),
              routeComesUp ? ChatMessage::FileState::sent : ChatMessage::FileState::failed);
    EXPECT_EQ(servers.calls.empty(), !routeComesUp);
    EXPECT_FALSE(messenger->transfers().contains(id));
    EXPECT_TRUE(messenger->uploading.empty());
    servers.calls.clear();
  }
}

TEST_F(FileSendTest, ALockDuringTheUploadKeepsTheFileRecord) {
  // The record opens, then sealing its progress fails once: the stored record must still hold
  // the key and hashes, and the upload go on to its offer.
  bool armed = true;
  servers.onUpload = [&] {
    if (!armed) return;
    armed = false;
    failRequest = keyRequests + 2;
  };
  const auto message = attach(Bytes(5000, 4));
  ASSERT_TRUE(message);
  EXPECT_GT(keyRequests, failRequest);
  const auto file = message->file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->key.size(), 32u);
  EXPECT_EQ(file->servers, (std::vector<std::string>{s1, s2}));
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::sent);
  ASSERT_TRUE(queuedOffer());
}

TEST_F(FileSendTest, UploadPartsReportsFractionsOverPartsAndCopies) {
  const Bytes blob(5000, 9);
  const auto parts = FilePart::parts(blob);
  std::vector<double> fractions;
  std::vector<UploadProgress> saved;
  test::FakeBlobStore store(servers);
  servers.blobs[s2][parts[0].sha256] = blob;
  auto task = FileTransfer::uploadParts(
      blob, parts, {s1, s2, s3}, 2, {}, store, Messenger::fileSigningKey(Bytes(32, 1)),
      [&](const UploadProgress& progress) { saved.push_back(progress); },
      [&](double fraction) { fractions.push_back(fraction); });
  UploadProgress result;
  auto run = platform::TaskHandle::start(
      [&](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> { result = co_await task; });
  ASSERT_TRUE(run.isFinished());
  // s1: half of its one part, then the part; s2 holds the part already.
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 1.0}));
  EXPECT_EQ(result.complete, (std::vector<std::string>{s1, s2}));
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved.back(), result);

  // A part list that reaches past the blob fails on the server instead of reading beyond it.
  auto longer = parts;
  longer.push_back({std::string(64, 'a'), 10});
  auto overrun = FileTransfer::uploadParts(blob, longer, {s3}, 1, {}, store,
                                           Messenger::fileSigningKey(Bytes(32, 1)), {}, {});
  auto runOverrun = platform::TaskHandle::start(
      [&](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> { result = co_await overrun; });
  EXPECT_TRUE(result.complete.empty());
  EXPECT_EQ(result.done.at(s3), (std::set<std::int64_t>{0}));
}

// Parts handed over as they are sealed: each request waits for its part. A cancel ends the wait
// (not the sealing: a later upload gets the part), and a part that is never sealed ends the
// upload there, with no server asked for anything more.
TEST_F(FileSendTest, AnUploadOfPartsBeingSealedWaitsForEachAndEndsAtOneThatNeverComes) {
  const Bytes blob = FileCrypto::seal(twoPartData(), platform::SymmetricKey(Bytes(32, 3))).bytes;
  const auto parts = FilePart::parts(blob);
  ASSERT_EQ(parts.size(), 2u);
  const SchnorrKey signingKey = Messenger::fileSigningKey(Bytes(32, 1));
  test::FakeBlobStore store(servers);
  // Takes the sealing and a cancel handle; runs an upload of its parts to s1 and then s2.
  struct Upload {
    UploadProgress result;
    bool ended = false;
    std::optional<platform::TaskHandle> run;
  };
  const auto upload = [&](std::shared_ptr<SealingBlob> sealing,
                          std::shared_ptr<platform::CancelHandle> cancel) {
    auto state = std::make_shared<Upload>();
    FileTransfer::ReadyPart ready = [sealing, cancel](std::int64_t index) {
      return sealing->part(static_cast<std::size_t>(index), cancel);
    };
    state->run = platform::TaskHandle::start(
        [&, state, ready, cancel](std::shared_ptr<platform::CancelHandle>) -> QCoro::Task<> {
          QCoro::Task<UploadProgress> task = FileTransfer::uploadParts(
              2, ready, {s1, s2}, 2, {}, store, signingKey, {}, {}, cancel,
              FileTransfer::EarlierAttempts::none);
          state->result = co_await task;
          state->ended = true;
        });
    return state;
  };
  const auto sealingOf = [&] {
    auto sealing = std::make_shared<SealingBlob>(blob.size());
    const auto buffer = sealing->buffer();
    std::copy(blob.begin(), blob.end(), buffer.begin());
    sealing->partSealed(0, parts[0]);
    return sealing;
  };

  const auto sealing = sealingOf();
  const auto cancel = std::make_shared<platform::CancelHandle>();
  const auto stopped = upload(sealing, cancel);
  test::pump();
  EXPECT_FALSE(stopped->ended);
  EXPECT_EQ(servers.callsOf("upload").size(), 1u);
  cancel->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return stopped->ended; }));
  EXPECT_EQ(stopped->result.done.at(s1), (std::set<std::int64_t>{0}));
  EXPECT_TRUE(stopped->result.complete.empty());

  const auto resumed = upload(sealing, std::make_shared<platform::CancelHandle>());
  sealing->partSealed(1, parts[1]);
  ASSERT_TRUE(test::waitUntil([&] { return resumed->ended; }));
  EXPECT_EQ(resumed->result.complete, (std::vector<std::string>{s1, s2}));
  EXPECT_EQ(servers.blobs[s2][parts[1].sha256], Bytes(blob.begin() + parts[0].size, blob.end()));

  servers.calls.clear();
  const auto failing = sealingOf();
  const auto failed = upload(failing, std::make_shared<platform::CancelHandle>());
  test::pump();
  failing->fail();
  ASSERT_TRUE(test::waitUntil([&] { return failed->ended; }));
  EXPECT_EQ(servers.calls.size(), 1u);
  EXPECT_EQ(servers.callsOf("upload", s1).size(), 1u);
  EXPECT_TRUE(failed->result.complete.empty());
}

TEST_F(FileSendTest, ProgressReachesTheMapOnlyWhileTheTransferRuns) {
  const QUuid id = QUuid::createUuid();
  messenger->setTransfers({{id, 0.0}});
  const auto relay = messenger->transferProgressRelay(id);
  std::thread([&relay] { relay(0.25); }).join();
  EXPECT_EQ(messenger->transfers().at(id), 0.0);
  test::pump();
  EXPECT_EQ(messenger->transfers().at(id), 0.25);
  messenger->finishUpload(id);
  relay(0.5);
  test::pump();
  EXPECT_FALSE(messenger->transfers().contains(id));
}

TEST_F(FileSendTest, SignedListServersAreLeftOutOnlyOnTheDirectRoute) {
  test::ListSigner signer;
  const std::string listed = "https://listed.example.com";
  rig.settings.updateServerList([&](ServerListState& state) {
    ASSERT_TRUE(state.accept(
        test::listEvent(signer, nlohmann::json{{"version", 1},
                                               {"relays", nlohmann::json::array()},
                                               {"fileServers", {test::entry(listed)}}}),
        test::keysFor(signer), rig.clock.now()));
  });
  const std::vector<std::string> all = {s1, listed, s2};
  EXPECT_EQ(messenger->fileServersForTransfer(all, ProxySetting::direct()),
            (std::vector<std::string>{s1, s2}));
  EXPECT_EQ(messenger->fileServersForTransfer(all, ProxySetting::socks("127.0.0.1", 9050)), all);
}

}  // namespace
}  // namespace ruvo
