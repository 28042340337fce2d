#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "TestBytes.hpp"
#include "backup/ArchiveFormat.hpp"
#include "backup/ArchiveReader.hpp"
#include "backup/ArchiveWriter.hpp"
#include "backup/BackupFailure.hpp"
#include "backup/RecoveryCode.hpp"

namespace ruvo::test {

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes joined(Bytes first, ByteView second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A fixed code, so that one test's archives open under it and under no other.
inline RecoveryCode fixedCode(std::uint8_t fill = 0x11) { return RecoveryCode(Bytes(16, fill)); }

// Takes a name and content; returns the entry as it stands in the plain stream.
inline Bytes entryBytes(std::string_view name, ByteView content) {
  return joined(Backup::entryHead(name, content.size()), content);
}

// Takes a path, a code and a whole plain stream (entries and end marker, or anything else);
// writes it as an archive the way the writer seals, so that tests can shape the inside freely.
inline void writeSealedStream(const std::filesystem::path& path, const RecoveryCode& code,
                              ByteView plain, Bytes salt = Bytes(16, 0x5A)) {
  const Backup::FileDescriptor file = Backup::createForWriting(path);
  const Bytes head = Backup::header(salt);
  file.writeAll(head);
  Backup::SealedWriter writer(file, Backup::deriveKey(salt, code.bytes()), head);
  writer.write(plain);
  writer.sealLast();
}

struct ReadEntry {
  std::string name;
  std::uint64_t size = 0;
  Bytes content;
  bool operator==(const ReadEntry&) const = default;
};

// Takes an archive and a code; returns every entry read whole.
inline std::vector<ReadEntry> readAllEntries(const std::filesystem::path& path,
                                             const RecoveryCode& code) {
  std::vector<ReadEntry> entries;
  Backup::read(path, code.bytes(),
               [&](const std::string& name, std::uint64_t size, Backup::ContentReader& content) {
                 ReadEntry entry{name, size, {}};
                 content.readInto([&](ByteView piece) {
                   EXPECT_LE(piece.size(), Backup::chunkByteCount);
                   entry.content.insert(entry.content.end(), piece.begin(), piece.end());
                 });
                 entries.push_back(std::move(entry));
               });
  return entries;
}

// Expects `statement` to throw Backup::Failure equal to `expected`.
#define EXPECT_BACKUP_FAILURE(statement, expected)          \
  do {                                                      \
    try {                                                   \
      statement;                                            \
      ADD_FAILURE() << "no Backup::Failure thrown";         \
    } catch (const ::ruvo::Backup::Failure& failure) {      \
      EXPECT_TRUE(failure == (expected)) << failure.what(); \
    }                                                       \
  } while (false)

// A private temporary folder.
struct TemporaryFolder {
  QTemporaryDir dir;
  std::filesystem::path path() const { return dir.path().toStdString(); }
  std::filesystem::path operator/(std::string_view name) const { return path() / name; }
};

}  // namespace ruvo::test
