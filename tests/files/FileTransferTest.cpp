#include "files/FileTransfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStandardPaths>
#include <cstdlib>
#include "files/RunTask.hpp"

#include "crypto/CryptoError.hpp"
#include "files/FileCrypto.hpp"
#include "files/LocalHttpsServer.hpp"
#include "platform/FolderModes.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

bool startsWith(const fs::path& path, const fs::path& prefix) {
  return path.lexically_normal().string().rfind(prefix.lexically_normal().string(), 0) == 0;
}

// A sealed file stored as a message's blob, with the attachment that describes it.
FileAttachment storeSealedFile(const QUuid& message, const Bytes& data, std::string name) {
  const auto key = platform::SymmetricKey::random(32);
  const auto sealed = FileCrypto::seal(data, key);
  fs::create_directories(FileTransfer::filesDirectory());
  writeFileAtomically(FileTransfer::blobURL(message), sealed.bytes);
  FileAttachment attachment;
  attachment.name = std::move(name);
  attachment.size = static_cast<std::int64_t>(data.size());
  attachment.key.assign(key.bytes().begin(), key.bytes().end());
  attachment.sha256 = sealed.name;
  return attachment;
}

void touch(const fs::path& path) { writeFileAtomically(path, Bytes{1, 2, 3}); }

TEST(FileTransfer, TestHostKeepsItsFilesInATemporaryFolderAndNamesThemByMessage) {
  const fs::path folder = FileTransfer::filesDirectory();
  EXPECT_EQ(folder.filename(), "Files");
  EXPECT_EQ(folder.parent_path().filename().string().rfind("ruvo-tests-", 0), 0u) << folder;
  EXPECT_TRUE(startsWith(folder, std::getenv("XDG_RUNTIME_DIR")));
  const fs::path appData =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  EXPECT_FALSE(startsWith(folder, appData));
  EXPECT_EQ(FileTransfer::testRoot(), FileTransfer::testRoot());

  const QUuid message("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
  const std::string name = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  EXPECT_EQ(FileTransfer::blobURL(message), folder / (name + ".blob"));
  EXPECT_EQ(FileTransfer::partURL(message, 3), folder / (name + ".part3"));
  EXPECT_EQ(FileTransfer::partURL(message, 10), folder / (name + ".part10"));
}

TEST(FileTransfer, TheFilesFolderIsKeptToItsOwner) {
  const test::ScopedUmask umask(022);
  const fs::path folder = FileTransfer::filesDirectory();
  fs::remove_all(folder);
  EXPECT_EQ(FileTransfer::makeFilesDirectory(), folder);
  EXPECT_EQ(modeOf(folder), 0700u);
  test::openUp(folder);  // as an earlier run left it
  FileTransfer::makeFilesDirectory();
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileTransfer, DeletingLocalCopiesRemovesTheBlobAndEveryPartOfThatMessageOnly) {
  const QUuid message = QUuid::createUuid();
  const QUuid other = QUuid::createUuid();
  fs::create_directories(FileTransfer::filesDirectory());
  touch(FileTransfer::blobURL(message));
  for (int i = 0; i < 13; ++i) touch(FileTransfer::partURL(message, i));
  touch(FileTransfer::blobURL(other));
  touch(FileTransfer::partURL(other, 0));
  const fs::path lookalike = FileTransfer::filesDirectory() /
                             (FileTransfer::blobURL(message).stem().string() + ".partial");
  touch(lookalike);
  // What writes of the blob and of a part left under temporary names, and of the other's blob.
  const auto temporaryOf = [](const fs::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".a1B2c3");
  };
  touch(temporaryOf(FileTransfer::blobURL(message)));
  touch(temporaryOf(FileTransfer::partURL(message, 12)));
  touch(temporaryOf(FileTransfer::blobURL(other)));

  FileTransfer::deleteLocalCopies(message);

  EXPECT_FALSE(fs::exists(temporaryOf(FileTransfer::blobURL(message))));
  EXPECT_FALSE(fs::exists(temporaryOf(FileTransfer::partURL(message, 12))));
  EXPECT_TRUE(fs::exists(temporaryOf(FileTransfer::blobURL(other))));
  EXPECT_FALSE(fs::exists(FileTransfer::blobURL(message)));
  for (int i = 0; i < 13; ++i) EXPECT_FALSE(fs::exists(FileTransfer::partURL(message, i))) << i;
  EXPECT_TRUE(fs::exists(FileTransfer::blobURL(other)));
  EXPECT_TRUE(fs::exists(FileTransfer::partURL(other, 0)));
  EXPECT_TRUE(fs::exists(lookalike));

  // Nothing left to delete: completes quietly.
  FileTransfer::deleteLocalCopies(message);
  FileTransfer::deleteLocalCopies(QUuid::createUuid());
}

TEST(FileTransfer, DeletePartsRemovesTheCountedPartsOnly) {
  const QUuid message = QUuid::createUuid();
  fs::create_directories(FileTransfer::filesDirectory());
  for (int i = 0; i < 4; ++i) touch(FileTransfer::partURL(message, i));
  FileTransfer::deleteParts(message, -1);
  EXPECT_TRUE(fs::exists(FileTransfer::partURL(message, 0)));
  FileTransfer::deleteParts(message, 3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(FileTransfer::partURL(message, i)));
  EXPECT_TRUE(fs::exists(FileTransfer::partURL(message, 3)));
}

TEST(FileTransfer, OpenCopiesArePrivateFreshAndInsideTheRuntimeFolder) {
  const QUuid message = QUuid::createUuid();
  const Bytes data(100'000, 0x5a);
  const FileAttachment attachment = storeSealedFile(message, data, "../../Report: final.pdf");

  const fs::path first = FileTransfer::openCopy(message, attachment);
  const fs::path second = FileTransfer::openCopy(message, attachment);
  EXPECT_EQ(*readFileIfPresent(first), data);
  EXPECT_EQ(first.filename(), "Report- final.pdf");
  EXPECT_EQ(first.filename(), second.filename());
  EXPECT_NE(first.parent_path(), second.parent_path());

  const fs::path openFolder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "ruvo" / "RuvoOpen";
  EXPECT_EQ(first.parent_path().parent_path(), openFolder);
  EXPECT_EQ(modeOf(openFolder.parent_path()), 0700u);
  EXPECT_EQ(modeOf(openFolder), 0700u);
  EXPECT_EQ(modeOf(first.parent_path()), 0700u);
  EXPECT_EQ(modeOf(first), 0600u);

  FileTransfer::removeOpenCopies();
  EXPECT_FALSE(fs::exists(openFolder));
  FileTransfer::removeOpenCopies();  // nothing there: quiet
}

TEST(FileTransfer, OpenCopyFailsForAMissingOrDamagedBlob) {
  const QUuid message = QUuid::createUuid();
  const FileAttachment attachment = storeSealedFile(message, Bytes(500, 1), "a.txt");

  FileAttachment wrongKey = attachment;
  wrongKey.key[0] ^= 0x01;
  try {
    (void)FileTransfer::openCopy(message, wrongKey);
    ADD_FAILURE() << "opened with a wrong key";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::decryptionFailed);
  }

  try {
    (void)FileTransfer::openCopy(QUuid::createUuid(), attachment);
    ADD_FAILURE() << "opened a missing blob";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

TEST(FileTransfer, UploadOrderAndProgressFollowTheTransferRules) {
  UploadProgress progress;
  progress.done = {{"https://b.example", {0, 1}}, {"https://c.example", {0}}};
  progress.complete = {"https://d.example"};
  EXPECT_EQ(FileTransfer::uploadOrder(
                {"https://a.example", "https://c.example", "https://b.example"}, progress),
            (std::vector<std::string>{"https://b.example", "https://c.example",
                                      "https://a.example"}));

  // 3 parts to 2 servers: one complete server (3 parts) plus the done parts of the one in hand.
  const struct {
    std::string server;
    double fraction;
    double expected;
  } uploads[] = {{"https://b.example", 0.5, 5.5 / 6},
                 {"https://b.example", 1.0, 1.0},
                 {"https://a.example", 0.0, 0.5}};
  for (const auto& row : uploads) {
    EXPECT_DOUBLE_EQ(FileTransfer::uploadFraction(progress, row.server, 3, 2, row.fraction),
                     row.expected)
        << row.server;
  }
  EXPECT_DOUBLE_EQ(FileTransfer::downloadFraction(0.5, 1'000, 4'000, 5'000), 0.9);
  EXPECT_DOUBLE_EQ(FileTransfer::downloadFraction(1.0, 4'000, 4'000, 5'000), 1.0);
}

TEST(FileTransfer, UploadProgressReadsMissingKeysAsEmptyAndRefusesWrongTypes) {
  using wire::Json;
  EXPECT_EQ(UploadProgress::fromJson(Json::object()), UploadProgress{});

  const UploadProgress read =
      UploadProgress::fromJson(Json::parse(R"({"done":{"https://a.example":[2,0]}})"));
  EXPECT_EQ(read.done, (std::map<std::string, std::set<std::int64_t>>{{"https://a.example", {0, 2}}}));
  EXPECT_TRUE(read.complete.empty());
  EXPECT_EQ(read.toJson(),
            Json::parse(R"({"done":{"https://a.example":[0,2]},"complete":[]})"));
  EXPECT_EQ(UploadProgress::fromJson(read.toJson()), read);

  for (const char* wrong : {R"({"done":[]})", R"({"done":{"s":"0"}})", R"({"done":{"s":[1.5]}})",
                            R"({"complete":"https://a.example"})", R"({"complete":[1]})", "[]"}) {
    EXPECT_THROW((void)UploadProgress::fromJson(Json::parse(wrong)), DecodingError) << wrong;
  }
}

TEST(FileTransfer, ServerHasBlobOnlyForA200Answer) {
  int status = 200;
  testing::LocalHttpsServer server([&](const auto&) {
    testing::LocalHttpsServer::Reply reply;
    reply.status = status;
    reply.body = "blob";
    return reply;
  });
  const std::string hash(64, 'a');
  const auto ask = [&](std::string address, ProxySetting proxy = ProxySetting::direct()) {
    return testing::runTask(
        FileTransfer::serverHasBlob(hash, std::move(address), makeURLSession(proxy, "")));
  };
  const std::pair<int, bool> answers[] = {{200, true}, {204, false}, {404, false}, {500, false}};
  for (const auto& [answer, expected] : answers) {
    status = answer;
    EXPECT_EQ(ask(server.url().toStdString()), expected) << answer;
  }
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().method, "HEAD");
  EXPECT_EQ(server.requests().back().path, QByteArray::fromStdString("/" + hash));

  status = 200;
  EXPECT_FALSE(ask("not a url"));
  EXPECT_FALSE(ask("https://127.0.0.1:9"));  // nothing listens
  EXPECT_FALSE(ask(server.url().toStdString(), ProxySetting::offline()));
}

}  // namespace
}  // namespace ruvo
