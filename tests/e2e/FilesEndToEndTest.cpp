// Files between two ruvo-headless processes through the world's relays and file servers: small
// and multi-part files arrive whole, the automatic download stops at its setting, a download cut
// short by quitting the receiver goes on after it starts again, the server copies go once the file
// is downloaded, and a part that one server corrupts comes from the other.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "e2e/HeadlessProcess.hpp"
#include "world/World.hpp"

namespace ruvo::test {
namespace {

using Json = nlohmann::json;

// Generous bounds: every step is a condition, these only end a step that never comes.
constexpr double kStep = 45;
constexpr double kTransfer = 120;
constexpr std::int64_t kMiB = 1048576;

// Takes a state and a message id; returns the message's entry (null when absent).
Json messageIn(const Json& state, const std::string& id) {
  for (const Json& message : state.at("messages")) {
    if (message.at("id") == id) return message;
  }
  return nullptr;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    RUVO_REQUIRE_WORLD();
    ana = std::make_unique<HeadlessProcess>("Ana", dir.path() + "/ana");
    bo = std::make_unique<HeadlessProcess>("Bo", dir.path() + "/bo");
  }

  void TearDown() override {
    if (!World::inside()) return;
    for (const char* server : {"files1", "files2"}) World::instance().clearFileServerFault(server);
  }

  static std::string url(const char* fileServer) {
    return World::instance().fileServer(fileServer).url.toStdString();
  }

  // Takes a side, its display name and its automatic download limit in MB; launches it, sets what
  // the tests need and starts its messenger.
  static void begin(HeadlessProcess& side, const std::string& displayName, int autoDownloadMB) {
    const World& world = World::instance();
    side.begin(
        displayName,
        {{"relays",
          {world.relay("relay1").url.toStdString(), world.relay("relay2").url.toStdString()}},
         {"fileServers", {url("files1"), url("files2")}},
         {"autoDownloadMB", autoDownloadMB}});
  }

  // Takes Bo's automatic download limit; Ana invites, Bo accepts, both wait until connected.
  void connect(int boAutoDownloadMB) {
    begin(*ana, "Ana", 10);
    begin(*bo, "Bo", boAutoDownloadMB);
    const Json invitation = ana->ok({{"cmd", "invite"}, {"name", ""}});
    boAtAna = invitation.at("contact");
    anaAtBo =
        bo->ok({{"cmd", "accept"}, {"link", invitation.at("link")}, {"name", ""}}).at("contact");
    ana->waitFor({{"contacts", {{"id", boAtAna}, {"state", "connected"}}}}, kStep);
    bo->waitFor({{"contacts", {{"id", anaAtBo}, {"state", "connected"}}}}, kStep);
  }

  // Takes a file name, its size and a seed; writes it in Ana's reach, sends it and waits until it
  // is uploaded and its offer reached Bo. Returns the message id and the file's SHA-256.
  std::pair<std::string, std::string> sendFile(const QString& name, std::int64_t size,
                                               unsigned seed) {
    const QString path = dir.path() + "/" + name;
    const std::string hash = writeRandomFile(path, size, seed);
    const Json sent =
        ana->ok({{"cmd", "send-file"}, {"contact", boAtAna}, {"path", path.toStdString()}});
    const std::string id = sent.at("message");
    ana->waitFor({{"messages", {{"id", id}, {"file", {{"state", "sent"}}}}}}, kTransfer);
    bo->waitFor({{"messages",
                  {{"id", id},
                   {"direction", "in"},
                   {"file", {{"name", name.toStdString()}, {"size", size}}}}},
                 {"count", 1}},
                kStep);
    return {id, hash};
  }

  // Takes a received message id; waits until its file is available on Bo, saves it and returns
  // the saved file's SHA-256.
  std::string receivedHash(const std::string& id) {
    bo->waitFor(
        {{"messages", {{"id", id}, {"file", {{"state", "available"}, {"progress", nullptr}}}}}},
        kTransfer);
    const QString saved = dir.path() + "/saved-" + QString::fromStdString(id);
    bo->ok({{"cmd", "save"}, {"message", id}, {"path", saved.toStdString()}});
    return fileHash(saved);
  }

  QTemporaryDir dir;
  std::unique_ptr<HeadlessProcess> ana;
  std::unique_ptr<HeadlessProcess> bo;
  std::string boAtAna;  // Bo's id in Ana's contacts
  std::string anaAtBo;  // Ana's id in Bo's contacts
};

// The blob paths ("/<sha256>") that a file server's log shows a successful GET of, from entry
// `from` on.
std::set<QString> fetchedBlobs(const char* server, std::size_t from = 0) {
  std::set<QString> paths;
  const auto log = World::instance().fileServerLog(server);
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].method == "GET" && log[i].status == 200 && log[i].fault.isEmpty()) {
      paths.insert(log[i].path);
    }
  }
  return paths;
}

TEST_F(Files, SmallAndMultiPartFilesArriveWholeAndTheServerCopiesAreDeletedAfterwards) {
  const World& world = World::instance();
  const std::size_t logStart1 = world.fileServerLog("files1").size();
  const std::size_t logStart2 = world.fileServerLog("files2").size();
  connect(10);

  // Under the limit: fetched by itself. Over it (five 4 MiB parts and more): on request.
  const auto [small, smallHash] = sendFile("small.bin", kMiB, 1);
  EXPECT_EQ(receivedHash(small), smallHash);
  const auto [large, largeHash] = sendFile("large.bin", 20 * kMiB, 2);
  const Json offered = messageIn(bo->state(), large);
  EXPECT_EQ(offered["file"]["state"], "waiting") << offered.dump();
  EXPECT_EQ(offered["file"]["progress"], nullptr) << offered.dump();
  bo->ok({{"cmd", "download"}, {"message", large}});
  EXPECT_EQ(receivedHash(large), largeHash);
  // Both arrived once and the sender's copies are whole too.
  EXPECT_EQ(bo->state()["messages"].size(), 2u);
  ana->waitFor({{"messages", {{"id", large}, {"status", "delivered"}}}}, kStep);

  // Every part was fetched from one server and held by both; the receiver asks both to delete
  // each of them once the file is whole.
  std::set<QString> parts;
  for (const auto& path : fetchedBlobs("files1", logStart1)) parts.insert(path);
  for (const auto& path : fetchedBlobs("files2", logStart2)) parts.insert(path);
  EXPECT_EQ(parts.size(), 7u);  // one part of the small file, six of the large
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::set<std::pair<QString, QString>> missing;
  do {
    missing.clear();
    for (const auto& [server, start] : {std::pair{"files1", logStart1}, {"files2", logStart2}}) {
      std::set<QString> deleted;
      const auto log = world.fileServerLog(server);
      for (std::size_t i = start; i < log.size(); ++i) {
        if (log[i].method == "DELETE" && log[i].verb == "delete" && log[i].status == 200) {
          deleted.insert(log[i].path);
        }
      }
      for (const auto& part : parts) {
        if (!deleted.contains(part)) missing.insert({server, part});
      }
    }
    if (missing.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  for (const auto& [server, part] : missing) {
    ADD_FAILURE() << "no DELETE of " << part.toStdString() << " on " << server.toStdString();
  }
}

TEST_F(Files, AutomaticDownloadStopsAtTheSettingsLimitOnTheFetchedBytes) {
  // The limit counts the sealed parts that would be fetched: 1032192 bytes pad and seal to
  // 1032448 (inside 1 MB), one byte more pads to 1 MiB and seals past it.
  connect(1);
  const auto [fits, fitsHash] = sendFile("fits.bin", 1032192, 3);
  const auto [over, overHash] = sendFile("over.bin", 1032193, 4);
  EXPECT_EQ(receivedHash(fits), fitsHash);
  const Json waiting = messageIn(bo->state(), over);
  EXPECT_EQ(waiting["file"]["state"], "waiting") << waiting.dump();
  bo->ok({{"cmd", "download"}, {"message", over}});
  EXPECT_EQ(receivedHash(over), overHash);
  // A file that is already there is not downloaded again.
  EXPECT_TRUE(bo->command({{"cmd", "download"}, {"message", over}}).contains("error"));
}

TEST_F(Files, DownloadCutShortByQuittingTheReceiverGoesOnAfterItStarts) {
  const World& world = World::instance();
  connect(0);
  const auto [id, hash] = sendFile("resumed.bin", 20 * kMiB, 5);

  // Every part trickles in over two seconds, so the receiver quits in the middle.
  World::FaultSetting slow;
  slow.fault = World::Fault::SlowBody;
  slow.methods = {"GET"};
  slow.slow = std::chrono::milliseconds(2000);
  for (const char* server : {"files1", "files2"}) world.setFileServerFault(server, slow);
  bo->ok({{"cmd", "download"}, {"message", id}});
  // Parts are 4 MiB of a little over 20 MiB: past 0.4 at least one part is on the device.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  double progress = 0;
  while (progress < 0.4 && std::chrono::steady_clock::now() < deadline) {
    const Json file = messageIn(bo->state(), id)["file"];
    if (file["progress"].is_number()) progress = file["progress"].get<double>();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(progress, 0.4);
  bo->quit();
  for (const char* server : {"files1", "files2"}) world.clearFileServerFault(server);
  const std::size_t before1 = world.fileServerLog("files1").size();
  const std::size_t before2 = world.fileServerLog("files2").size();

  bo->launch();
  const Json stored = messageIn(bo->state(), id);
  EXPECT_EQ(stored["file"]["state"], "downloading") << stored.dump();
  bo->ok({{"cmd", "start"}});
  EXPECT_EQ(receivedHash(id), hash);
  // Only the parts that were not on the device yet were fetched again (six parts in all).
  std::set<QString> again = fetchedBlobs("files1", before1);
  for (const auto& path : fetchedBlobs("files2", before2)) again.insert(path);
  EXPECT_GE(again.size(), 1u);
  EXPECT_LE(again.size(), 5u);
}

TEST_F(Files, PartThatOneServerCorruptsIsFetchedFromTheOther) {
  const World& world = World::instance();
  connect(0);
  const auto [id, hash] = sendFile("guarded.bin", kMiB, 6);

  World::FaultSetting corrupt;
  corrupt.fault = World::Fault::CorruptBody;
  corrupt.methods = {"GET"};
  world.setFileServerFault("files1", corrupt);
  const std::size_t before1 = world.fileServerLog("files1").size();
  const std::size_t before2 = world.fileServerLog("files2").size();
  bo->ok({{"cmd", "download"}, {"message", id}});
  EXPECT_EQ(receivedHash(id), hash);

  // The first server was asked and gave a corrupted body; the second one delivered the part.
  bool corrupted = false;
  const auto log = world.fileServerLog("files1");
  for (std::size_t i = before1; i < log.size(); ++i) {
    if (log[i].method == "GET" && log[i].fault == "corrupt-body") corrupted = true;
  }
  EXPECT_TRUE(corrupted) << "files1 was never asked, so nothing was corrupted";
  EXPECT_EQ(fetchedBlobs("files2", before2).size(), 1u);
}

TEST_F(Files, FileCommandsAnswerWhatCannotBeDone) {
  connect(0);
  // Sparse: its size counts, not its bytes.
  const QString tooLarge = dir.path() + "/too-large.bin";
  {
    QFile file(tooLarge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(25 * kMiB + 1));
  }
  const std::string text = ana->ok({{
                                        "cmd",
                                        "send",
                                    },
                                    {"contact", boAtAna},
                                    {"text", "hi"}})
                               .at("message");
  const struct {
    Json request;
    std::string error;  // the whole answer's error, or empty: any error
  } cases[] = {
      {{{"cmd", "send-file"}, {"contact", boAtAna}, {"path", tooLarge.toStdString()}},
       "Files can be up to 25 MB."},
      {{{"cmd", "send-file"}, {"contact", boAtAna}, {"path", (dir.path() + "/none").toStdString()}},
       "That file couldn't be read."},
      {{{"cmd", "send-file"}, {"contact", boAtAna}, {"path", dir.path().toStdString()}},
       "That file couldn't be read."},
      {{{"cmd", "download"}, {"message", text}}, "the message has no file"},
      {{{"cmd", "download"}, {"message", "not an id"}}, ""},
      {{{"cmd", "save"}, {"message", text}, {"path", (dir.path() + "/x").toStdString()}},
       "the message has no file"},
  };
  for (const auto& [request, error] : cases) {
    SCOPED_TRACE(request.dump());
    const Json answer = ana->command(request);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    if (!error.empty()) {
      EXPECT_EQ(answer["error"], error);
    }
  }
  EXPECT_EQ(ana->state()["messages"].size(), 1u);

  // A received file that is not downloaded yet cannot be saved.
  const auto [id, hash] = sendFile("later.bin", 1000, 7);
  const Json early =
      bo->command({{"cmd", "save"}, {"message", id}, {"path", (dir.path() + "/y").toStdString()}});
  EXPECT_EQ(early["error"], "the file is not downloaded") << early.dump();
  EXPECT_FALSE(QFile::exists(dir.path() + "/y"));
}

}  // namespace
}  // namespace ruvo::test
