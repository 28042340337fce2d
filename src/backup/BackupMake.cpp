// Writing an archive and reading it back.

#include <algorithm>
#include <chrono>
#include <system_error>

#include "backup/BackupFailure.hpp"
#include "backup/BackupOperations.hpp"
#include "backup/Erase.hpp"
#include "crypto/Random.hpp"
#include "platform/ReferenceDate.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo::Backup {

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string entry;
  fs::path file;
};

// The store's 17 files in their order, then the files folder's allowed names in byte order.
std::vector<Source> sourcesOf(const Contents& contents) {
  std::vector<Source> sources;
  for (const std::string& name : EncryptedStore::fileNames()) {
    sources.push_back({std::string(storePrefix) + name, contents.storeFolder / name});
  }
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(contents.filesFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (isAllowedFileName(name)) names.push_back(std::move(name));
  }
  if (error) names.clear();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    sources.push_back({std::string(filesPrefix) + name, contents.filesFolder / name});
  }
  return sources;
}

std::uint64_t expectedTotalOf(const std::vector<Source>& sources) {
  std::uint64_t total = 1;
  for (const Source& source : sources) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(source.file, error);
    if (!error) total += size;
  }
  return total;
}

ByteView viewOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

void checkDestination(const fs::path& destination, const std::vector<fs::path>& erasedFolders) {
  if (Erase::wouldErase(destination, erasedFolders)) throw Failure::erasedFolder();
  std::error_code error;
  const fs::file_status status = fs::status(destination, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) throw Failure::cannotWriteThere();
}

Digests make(const Contents& contents, const RecoveryCode& code, const fs::path& destination,
             const ProgressReport& report, FileSystem& files) {
  const std::vector<Source> sources = sourcesOf(contents);
  const std::uint64_t expectedTotal = expectedTotalOf(sources);
  const FileDescriptor archive = createForWriting(destination);

  const Bytes salt = randomBytes(saltByteCount);
  const Bytes head = header(salt);
  archive.writeAll(head);
  ArchiveWriter writer(archive, deriveKey(salt, code.bytes()), head);

  const Manifest manifest{formatVersion, contents.appVersion,
                          platform::secondsSinceReferenceDate(std::chrono::system_clock::now())};
  writer.addData(std::string(manifestEntry), viewOf(manifest.encode()));
  writer.addData(std::string(vaultKeyEntry), contents.vaultKey.bytes());
  writer.addData(std::string(settingsEntry), contents.settings);
  std::uint64_t runningCount = 0;
  for (const Source& source : sources) {
    writer.addFile(source.entry, source.file, runningCount, expectedTotal, report);
  }
  writer.finish();

  // A new file's name lives in its folder: without syncing the folder too, the archive could be
  // gone after a crash although its bytes were synced, and the app's data erased by then.
  files.syncFile(archive);
  files.syncFolder(fs::absolute(destination).parent_path());
  if (report) report(1);
  return writer.digests();
}

void verify(const fs::path& archive, const RecoveryCode& code, const Digests& expected,
            FileSystem& files) {
  // Read from the medium: pages still cached from writing would hide what did not reach it.
  files.dropCachedPages(archive);
  Digests found;
  read(archive, code.bytes(),
       [&found](const std::string& name, std::uint64_t, ContentReader& content) {
         platform::SHA256::Hasher hasher;
         content.readInto([&hasher](ByteView piece) { hasher.update(piece); });
         found[name] = hasher.finish();
       });
  if (found != expected) throw Failure::verificationFailed();
}

}  // namespace ruvo::Backup
