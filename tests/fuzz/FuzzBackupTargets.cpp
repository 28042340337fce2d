// Fuzz targets of backups: the entry stream behind the archive's seal, whole archive files under a
// fixed code, and the recovery code as the user types it.

#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>

#include "backup/ArchiveFormat.hpp"
#include "backup/ArchiveReader.hpp"
#include "backup/ArchiveWriter.hpp"
#include "backup/BackupFailure.hpp"
#include "backup/Manifest.hpp"
#include "backup/RecoveryCode.hpp"
#include "fuzz/FuzzSupport.hpp"

namespace ruvo::fuzz {
namespace {

// The plain stream straight from the input: the parser as it sits behind the AEAD.
class PlainSource final : public Backup::ByteSource {
 public:
  explicit PlainSource(ByteView bytes) : rest_(bytes) {}
  void read(std::span<std::uint8_t> out) override {
    if (rest_.size() < out.size()) throw Backup::Failure::wrongCodeOrDamaged();
    std::copy(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    rest_ = rest_.subspan(out.size());
  }
  bool isAtEnd() override { return rest_.empty(); }

 private:
  ByteView rest_;
};

// Reads the content of every other entry (and checks it arrives whole, in bounded pieces), skips
// the rest, and looks at names and manifests as a restore would.
Backup::EntryHandler checkingHandler() {
  return [count = 0](const std::string& name, std::uint64_t size,
                     Backup::ContentReader& content) mutable {
    (void)Backup::isAllowedFileName(name);
    if (count++ % 2 == 1) return;
    Bytes kept;
    std::uint64_t received = 0;
    content.readInto([&](ByteView piece) {
      expect(piece.size() <= Backup::chunkByteCount, "a piece larger than a chunk");
      received += piece.size();
      if (kept.size() < 4096) kept.insert(kept.end(), piece.begin(), piece.end());
    });
    expect(received == size, "content cut short");
    if (name == "manifest.json") {
      refusing<Backup::Failure>([&] { (void)Backup::Manifest::decode(kept); });
    }
  };
}

void runBackupEntries(const std::uint8_t* data, std::size_t size) {
  PlainSource source(ByteView(data, size));
  refusing<Backup::Failure>([&] { Backup::parseEntries(source, checkingHandler()); });
}

Bytes entry(std::string_view name, ByteView content) {
  Bytes out = Backup::entryHead(name, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes typicalStream() {
  const std::string manifest = R"j({"format":1,"appVersion":"1.0 (1)","createdAt":8e8})j";
  Bytes out;
  for (const Bytes& part :
       {entry("manifest.json", bytesOf(manifest)), entry("vault-key", filled(32, 7)),
        entry("settings.plist", bytesOf("bplist00")), entry("Store/shard-00.box", filled(300, 1)),
        entry("Files/0F8FAD5B-D9CB-469F-A165-70867728950E.part0", filled(70'000, 2))}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  out.push_back(Backup::endMarker);
  return out;
}

std::vector<Bytes> backupEntriesSeeds() {
  return {typicalStream(), Bytes{Backup::endMarker}, entry("\xC3\xA9", {})};
}

const RecoveryCode& archiveCode() {
  static const RecoveryCode code(filled(16, 0x21));
  return code;
}

// The input as an archive file on disk, read whole with a fixed code.
void runBackupArchive(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ruvo-fuzz-archive-" + std::to_string(::getpid()));
    return path;
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  refusing<Backup::Failure>([&] { Backup::read(file, archiveCode().bytes(), checkingHandler()); });
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

std::vector<Bytes> backupArchiveSeeds() {
  // Sealed with a fixed salt, so that the corpus written from these seeds stays the same.
  const auto path =
      std::filesystem::temp_directory_path() / ("ruvo-fuzz-seed-" + std::to_string(::getpid()));
  std::vector<Bytes> seeds;
  for (const Bytes& plain : {typicalStream(), Bytes{Backup::endMarker}}) {
    {
      const Backup::FileDescriptor file = Backup::createForWriting(path);
      const Bytes salt = filled(16, 0x5A);
      const Bytes head = Backup::header(salt);
      file.writeAll(head);
      Backup::SealedWriter writer(file, Backup::deriveKey(salt, archiveCode().bytes()), head);
      writer.write(plain);
      writer.sealLast();
    }
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path);
  return seeds;
}

void runRecoveryCode(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (const auto code = RecoveryCode::fromText(text)) {
    const auto again = RecoveryCode::fromText(QString::fromStdString(code->text()));
    expect(again && *again == *code, "a parsed code does not read back from its own text");
  }
}

std::vector<Bytes> recoveryCodeSeeds() {
  const RecoveryCode code(filled(16, 0x5C));
  std::string plain;
  for (const char c : code.text()) {
    if (c != '-') plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return {bytesOf(code.text()), bytesOf(plain), bytesOf("ſtraße-ﬀ\r\n\u0301")};
}

constexpr Target kBackupTargets[] = {
    {"backup_entries", runBackupEntries, backupEntriesSeeds},
    {"backup_archive", runBackupArchive, backupArchiveSeeds},
    {"recovery_code", runRecoveryCode, recoveryCodeSeeds},
};

}  // namespace

std::span<const Target> backupTargets() { return kBackupTargets; }

}  // namespace ruvo::fuzz
