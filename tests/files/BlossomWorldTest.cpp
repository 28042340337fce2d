// The file-server client against the test world's Blossom servers over TLS, directly and through
// the authenticated SOCKS5 proxy, with the servers' fault switches narrowed to each test's blob.
#include <gtest/gtest.h>

#include <chrono>
#include "files/RunTask.hpp"

#include "crypto/Random.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "files/FileTransfer.hpp"
#include "protocol/FilePart.hpp"
#include "world/World.hpp"

namespace ruvo {
namespace {

using Failure = Blossom::Failure;

SchnorrKey freshKey() { return SchnorrKey::fromSeed(randomBytes(32)); }

// A sealed blob no other test uploads, so faults narrowed to its hash hit this test alone.
Bytes freshBlob(std::size_t length) {
  return FileCrypto::seal(randomBytes(length), platform::SymmetricKey::random(32)).bytes;
}

template <typename T>
std::optional<Failure> failureOf(QCoro::Task<T> task) {
  try {
    (void)testing::runTask(std::move(task));
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

std::optional<Failure::Case> caseOf(const std::optional<Failure>& failure) {
  return failure ? std::optional(failure->failureCase()) : std::nullopt;
}

URLSession worldSession(bool throughProxy) {
  if (!throughProxy) return makeURLSession(ProxySetting::direct(), "", std::chrono::seconds(30));
  const World& world = World::instance();
  // The world's proxy takes the user name "ruvo-world": the isolation group "world".
  return makeURLSession(ProxySetting::socks(world.socksHost().toStdString(), world.socksPort(),
                                            world.socksPassword().toStdString()),
                        "world", std::chrono::seconds(30));
}

class BlossomRoute : public ::testing::TestWithParam<bool> {};

TEST_P(BlossomRoute, UploadDownloadAndDeleteRoundTrip) {
  RUVO_REQUIRE_WORLD();
  const bool throughProxy = GetParam();
  const World& world = World::instance();
  const std::string server = world.fileServer("files1").url.toStdString();
  const URLSession session = worldSession(throughProxy);
  Blossom blossom(session);
  const SchnorrKey key = freshKey();

  const Bytes sealed = freshBlob(300'000);
  const auto parts = FilePart::parts(sealed);
  ASSERT_EQ(parts.size(), 1u);
  const std::string hash = parts[0].sha256;
  EXPECT_FALSE(testing::runTask(FileTransfer::serverHasBlob(hash, server, session)));

  std::vector<double> fractions;
  const std::string url = testing::runTask(
      blossom.upload(sealed, hash, server, key, [&](double f) { fractions.push_back(f); }));
  EXPECT_EQ(url, server + "/" + hash);
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(testing::runTask(FileTransfer::serverHasBlob(hash, server, session)));

  std::vector<double> downloaded;
  EXPECT_EQ(testing::runTask(blossom.download(url, hash, parts[0].size,
                                            [&](double f) { downloaded.push_back(f); })),
            sealed);
  ASSERT_FALSE(downloaded.empty());
  EXPECT_DOUBLE_EQ(downloaded.back(), 1.0);

  EXPECT_TRUE(testing::runTask(blossom.deleteBlob(hash, server, key)));
  EXPECT_FALSE(testing::runTask(FileTransfer::serverHasBlob(hash, server, session)));
  EXPECT_FALSE(testing::runTask(blossom.deleteBlob(hash, server, key)));

  if (throughProxy) {
    const QString target = world.fileServer("files1").host + ":443";
    const auto log = world.socksLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const World::SocksConnect& connect) {
      return connect.user == "ruvo-world" && connect.auth == "ok" && connect.target == target;
    })) << "no authenticated proxy connection to files1";
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, BlossomRoute, ::testing::Values(false, true),
                         [](const auto& route) { return route.param ? "Socks5" : "Direct"; });

TEST(BlossomWorld, FaultSwitchesMapToFailures) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const std::string server = world.fileServer("files2").url.toStdString();
  Blossom blossom(worldSession(false));
  const SchnorrKey key = freshKey();

  const struct {
    World::Fault fault;
    const char* method;
    std::optional<Failure::Case> upload;
    std::optional<Failure::Case> download;
  } table[] = {
      {World::Fault::Error500, "PUT", Failure::Case::refused, std::nullopt},
      {World::Fault::Drop, "PUT", Failure::Case::network, std::nullopt},
      {World::Fault::WrongHash, "PUT", Failure::Case::corrupted, std::nullopt},
      {World::Fault::Error500, "GET", std::nullopt, Failure::Case::refused},
      {World::Fault::Drop, "GET", std::nullopt, Failure::Case::network},
      {World::Fault::CorruptBody, "GET", std::nullopt, Failure::Case::corrupted},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.method);
    SCOPED_TRACE(static_cast<int>(row.fault));
    const Bytes sealed = freshBlob(20'000);
    const std::string hash = Blossom::sha256Hex(sealed);
    World::FaultSetting setting;
    setting.fault = row.fault;
    setting.methods = {row.method};
    setting.sha256 = QString::fromStdString(hash);
    world.setFileServerFault("files2", setting);

    EXPECT_EQ(caseOf(failureOf(blossom.upload(sealed, hash, server, key, {}))), row.upload);
    if (!row.upload) {
      EXPECT_EQ(caseOf(failureOf(blossom.download(server + "/" + hash, hash, std::nullopt, {}))),
                row.download);
    }
    world.clearFileServerFault("files2");
    (void)testing::runTask(blossom.deleteBlob(hash, server, key));
  }
}

TEST(BlossomWorld, ServerReasonsAndCapsAreHonoured) {
  RUVO_REQUIRE_WORLD();
  const World& world = World::instance();
  const std::string server = world.fileServer("files2").url.toStdString();
  Blossom blossom(worldSession(false));
  const SchnorrKey key = freshKey();

  // The authorization names another blob: the server says why, and the reason comes through.
  const Bytes sealed = freshBlob(300'000);
  const std::string hash = Blossom::sha256Hex(sealed);
  EXPECT_EQ(failureOf(blossom.upload(sealed, std::string(64, 'f'), server, key, {})),
            Failure::refused("authorization does not name this blob"));

  ASSERT_EQ(testing::runTask(blossom.upload(sealed, hash, server, key, {})), server + "/" + hash);
  // A body that would trickle for a minute but is larger than the cap fails at once.
  World::FaultSetting slow;
  slow.fault = World::Fault::SlowBody;
  slow.methods = {"GET"};
  slow.sha256 = QString::fromStdString(hash);
  slow.slow = std::chrono::seconds(60);
  world.setFileServerFault("files2", slow);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(blossom.download(server + "/" + hash, hash, 100'000, {})),
            Failure::corrupted());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  world.clearFileServerFault("files2");
  EXPECT_TRUE(testing::runTask(blossom.deleteBlob(hash, server, key)));
}

}  // namespace
}  // namespace ruvo
