// Archives against an independent reader and writer on node:crypto (archive-crosscheck.mjs):
// what Backup::make writes reads there, and what is written there reads here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "BackupTestSupport.hpp"
#include "crypto/Hex.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

struct ScriptResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Takes the command's arguments and its input; returns the script's answer, or nothing when Node
// is absent.
std::optional<ScriptResult> runScript(const QStringList& arguments, const std::string& input = {}) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(
      node, QStringList{QStringLiteral(RUVO_SOURCE_DIR "/tests/backup/archive-crosscheck.mjs")} +
                arguments);
  if (!process.waitForStarted(30000)) return std::nullopt;
  process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(120000));
  return ScriptResult{process.exitCode(), process.readAllStandardOutput().toStdString(),
                      process.readAllStandardError().toStdString()};
}

QString hexArgument(ByteView bytes) { return QString::fromStdString(hexString(bytes)); }

class BackupCrossCheck : public ::testing::Test {
 protected:
  test::TemporaryFolder temporary;
  RecoveryCode code = RecoveryCode::make();
  fs::path archive = temporary / "archive.ruvobackup";
};

TEST_F(BackupCrossCheck, ArchivesMadeHereReadThere) {
  test::BackupSource source(temporary / "data");
  source.addFile(test::blobName, 200'000);
  source.addFile(test::partName, 1);
  const Backup::Digests digests = Backup::make(source.contents, code, archive, {});

  const auto result =
      runScript({"read", QString::fromStdString(archive.string()), hexArgument(code.bytes())});
  if (!result) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(result->exitCode, 0) << result->errors;
  const auto entries = nlohmann::json::parse(result->output).at("entries");
  ASSERT_EQ(entries.size(), digests.size());
  EXPECT_EQ(entries[0].at("name"), "manifest.json");
  for (const auto& entry : entries) {
    const std::string name = entry.at("name").get<std::string>();
    EXPECT_EQ(entry.at("sha256").get<std::string>(), hexString(digests.at(name))) << name;
  }

  // The reader there refuses a wrong code too, so it does check the seal.
  const auto wrong = runScript({"read", QString::fromStdString(archive.string()),
                                hexArgument(test::fixedCode(0x01).bytes())});
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->exitCode, 0);
}

TEST_F(BackupCrossCheck, ArchivesWrittenThereReadHere) {
  // The second case ends its stream exactly on a chunk boundary: a bare tag as the last record.
  const std::vector<std::vector<std::pair<std::string, Bytes>>> archives = {
      {{"manifest.json", test::bytesOf(R"({"format":1,"appVersion":"x","createdAt":1.5})")},
       {"vault-key", Bytes(32, 0x5E)},
       {"Files/" + test::blobName, Bytes(150'000, 0x42)},
       {"\xC3\xA9", {}}},
      {{"x", Bytes(65536 - 13, 0x17)}},
      {},
  };
  for (const auto& entries : archives) {
    nlohmann::json request = {{"entries", nlohmann::json::array()}};
    for (const auto& [name, content] : entries) {
      request["entries"].push_back({{"name", name}, {"content", hexString(content)}});
    }
    const auto result =
        runScript({"write", QString::fromStdString(archive.string()), hexArgument(code.bytes())},
                  request.dump());
    if (!result) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(result->exitCode, 0) << result->errors;
    const auto read = test::readAllEntries(archive, code);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(read[i].name, entries[i].first);
      EXPECT_EQ(read[i].content, entries[i].second) << entries[i].first;
    }
  }
  EXPECT_EQ(fs::file_size(archive), 33u + 17u);
}

}  // namespace
}  // namespace ruvo
