/*
 * Writes real archives into a temporary folder, reads them back, and damages copies to see which
 * failure each defect gives. written() takes the normal way through the archive writer; streams
 * that this writer would not make are sealed by test::writeSealedStream or directly by
 * SealedWriter. The sizes rest on one layout: a 33-byte header, then full records, then a last
 * record that may hold an empty chunk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "ArchiveTestSupport.hpp"

namespace ruvo {
namespace {

using Backup::Failure;
namespace fs = std::filesystem;

// A full record is a chunk of 65536 bytes and its 16-byte tag, 65552 bytes together.
constexpr std::size_t record = Backup::recordByteCount;

// Since 31 is odd, the bytes run through all 256 values before they repeat, so a shift by a few
// bytes shows. The seed tells contents apart: seed 3 begins 3, 34, 65.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

class ArchiveReadWrite : public ::testing::Test {
 protected:
  fs::path path(std::string_view name = "archive") const { return folder / name; }

  // Takes entries; writes them with the archive writer and returns the file's bytes.
  Bytes written(const std::vector<std::pair<std::string, Bytes>>& entries,
                std::string_view name = "archive") {
    const Backup::FileDescriptor file = Backup::createForWriting(path(name));
    // The fresh salt goes into both the header and the key, because the header is where a reader
    // finds it again. The same header bytes are then written to the file and handed to the writer.
    const Bytes salt = platform::secureRandomBytes(16);
    const Bytes head = Backup::header(salt);
    file.writeAll(head);
    Backup::ArchiveWriter writer(file, Backup::deriveKey(salt, code.bytes()), head);
    for (const auto& [entryName, content] : entries) writer.addData(entryName, content);
    writer.finish();
    return test::readBytes(path(name));
  }

  // Takes an archive's bytes; returns the failure reading them gives, or nothing on success.
  std::optional<Failure> failureOf(ByteView bytes) {
    // Each call replaces the same file. Only a Failure becomes a result; another exception leaves
    // this function and fails the test.
    test::writeBytes(path("damaged"), bytes);
    try {
      (void)test::readAllEntries(path("damaged"), code);
      return std::nullopt;
    } catch (const Failure& failure) {
      return failure;
    }
  }

  // Must stay above folder: members are initialised in the order of declaration, and folder takes
  // its path from this one.
  test::TemporaryFolder temporary;
  fs::path folder = temporary.path();
  RecoveryCode code = test::fixedCode();
};

TEST_F(ArchiveReadWrite, EntriesComeBackInOrderInPiecesOfAtMostOneChunk) {
  // Covers empty content, content longer than three chunks and a name outside ASCII. Entries are
  // not aligned to chunks: the last content starts 92 bytes into one, so its 65536 bytes cross
  // into the next.
  const std::vector<std::pair<std::string, Bytes>> entries = {
      {"manifest.json", test::bytesOf("{}")},
      {"empty", {}},
      {"Files/big", patterned(3 * 65536 + 17, 3)},
      {"\xC3\xA9", patterned(65536, 9)},
  };
  (void)written(entries);
  const auto read = test::readAllEntries(path(), code);
  // Stops the test here on a mismatch, since the loop indexes read by the positions of entries.
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(read[i],
              (test::ReadEntry{entries[i].first, entries[i].second.size(), entries[i].second}));
  }
}

TEST_F(ArchiveReadWrite, StreamSizesGiveTheirRecords) {
  // No entries: the header and one record holding the end marker.
  EXPECT_EQ(written({}).size(), 33u + 17u);
  EXPECT_TRUE(test::readAllEntries(path(), code).empty());

  // Entries and end marker of exactly 65536 bytes: one full record, then the 16-byte tag of the
  // empty last chunk.
  const Bytes content = patterned(65536 - 13, 1);  // 12-byte head of name "x", 1-byte marker
  // The 12 head bytes are 1 for the type, 2 for the name's length, 1 for the name and 8 for the
  // content's length; 12 + 65523 + 1 gives 65536.
  const Bytes full = written({{"x", content}});
  EXPECT_EQ(full.size(), 33u + record + 16u);
  EXPECT_EQ(test::readAllEntries(path(), code).at(0).content, content);

  // One byte more spills into a 1-byte last chunk.
  EXPECT_EQ(written({{"x", patterned(65536 - 12, 1)}}).size(), 33u + record + 17u);
}

TEST_F(ArchiveReadWrite, TheSameContentWrittenTwiceDiffersAndBothRead) {
  const std::vector<std::pair<std::string, Bytes>> entries = {{"vault-key", Bytes(32, 7)}};
  const Bytes first = written(entries, "first");
  const Bytes second = written(entries, "second");
  // Each archive has its own random salt, so the header and the key differ although code and
  // entries are the same.
  EXPECT_NE(first, second);
  EXPECT_EQ(test::readAllEntries(path("first"), code).at(0).content, Bytes(32, 7));
  EXPECT_EQ(test::readAllEntries(path("second"), code).at(0).content, Bytes(32, 7));
}

TEST_F(ArchiveReadWrite, AWrongCodeFailsBeforeAnyEntryIsDelivered) {
  (void)written({{"vault-key", Bytes(32, 7)}});
  // Counts the handler's calls: with another code the key differs, the first record does not open,
  // and no name or content may get out.
  int delivered = 0;
  EXPECT_BACKUP_FAILURE(
      Backup::read(path(), test::fixedCode(0x12).bytes(),
                   [&](const std::string&, std::uint64_t, Backup::ContentReader&) { ++delivered; }),
      Failure::wrongCodeOrDamaged());
  EXPECT_EQ(delivered, 0);
}

TEST_F(ArchiveReadWrite, DamagedHeadersRecordsAndStreamsAreRefused) {
  // Three records: two full ones and a short last one.
  const Bytes good = written({{"Files/a", patterned(100'000, 4)}, {"b", patterned(40'000, 5)}});
  // The stream is 100018 + 40012 + 1 = 140031 bytes, heads and end marker included: two chunks of
  // 65536 and one of 8959. The cases that cut or swap at multiples of record rely on this.
  ASSERT_GT(good.size(), 33u + 2 * record);
  ASSERT_LT(good.size(), 33u + 3 * record);
  // The untouched archive has to read, or the failures below would prove nothing.
  ASSERT_EQ(failureOf(good), std::nullopt);
  const auto edited = [&](const std::function<void(Bytes&)>& edit) {
    Bytes copy = good;
    edit(copy);
    return copy;
  };
  // Seals with the right code, so the records open and a refusal has to come from what the plain
  // stream contains.
  const auto sealedStream = [&](ByteView plain) {
    test::writeSealedStream(path("stream"), code, plain);
    return test::readBytes(path("stream"));
  };
  // These are 70027 bytes without an end marker, so the stream spans two chunks.
  const Bytes twoEntries =
      test::joined(test::entryBytes("a", Bytes(3, 1)), test::entryBytes("b", Bytes(70'000, 2)));

  // In the header, byte 12 is the format, 13 to 28 the salt and 29 to 32 the chunk size; writing 0
  // and 0x80 at 30 and 31 turns 65536 into 32768. A wrong magic or chunk size gives notABackup,
  // and a format other than 1 gives newerFormat, even 0. Records that do not open and streams that
  // end wrongly give wrongCodeOrDamaged, while an unknown entry type or a malformed name in a
  // properly sealed stream is notABackup.
  const struct {
    const char* what;
    Bytes archive;
    std::optional<Failure> failure;
  } cases[] = {
      {"32 bytes", Bytes(good.begin(), good.begin() + 32), Failure::notABackup()},
      {"empty file", {}, Failure::notABackup()},
      {"other magic", edited([](Bytes& b) { b[0] = 't'; }), Failure::notABackup()},
      {"format 0", edited([](Bytes& b) { b[12] = 0; }), Failure::newerFormat()},
      {"format 2", edited([](Bytes& b) { b[12] = 2; }), Failure::newerFormat()},
      {"chunk size 32768", edited([](Bytes& b) { b[30] = 0, b[31] = 0x80; }),
       Failure::notABackup()},
      {"changed salt", edited([](Bytes& b) { b[20] ^= 1; }), Failure::wrongCodeOrDamaged()},
      {"header only", Bytes(good.begin(), good.begin() + 33), Failure::wrongCodeOrDamaged()},
      {"flipped byte in a full record", edited([](Bytes& b) { b[33 + 70'000] ^= 0x40; }),
       Failure::wrongCodeOrDamaged()},
      {"flipped last byte", edited([](Bytes& b) { b.back() ^= 1; }), Failure::wrongCodeOrDamaged()},
      {"last record removed", Bytes(good.begin(), good.begin() + 33 + 2 * record),
       Failure::wrongCodeOrDamaged()},
      {"cut inside the last record", Bytes(good.begin(), good.end() - 3),
       Failure::wrongCodeOrDamaged()},
      {"byte appended", edited([](Bytes& b) { b.push_back(0); }), Failure::wrongCodeOrDamaged()},
      {"full records swapped", edited([](Bytes& b) {
         // Both records stay intact and only change places. The nonce comes from the chunk's
         // number, so neither opens at the other's position.
         std::swap_ranges(b.begin() + 33, b.begin() + 33 + record, b.begin() + 33 + record);
       }),
       Failure::wrongCodeOrDamaged()},
      {"unknown entry type", sealedStream(Bytes{0x02, 0x00}), Failure::notABackup()},
      {"name not UTF-8", sealedStream(test::joined(test::entryBytes("\xC0\xAF", {}), Bytes{0})),
       Failure::notABackup()},
      {"no end marker", sealedStream(twoEntries), Failure::wrongCodeOrDamaged()},
      {"ends inside an entry", sealedStream(Bytes(twoEntries.begin(), twoEntries.end() - 1)),
       Failure::wrongCodeOrDamaged()},
      {"plaintext after the end marker", sealedStream(Bytes{0x00, 0x00}),
       Failure::wrongCodeOrDamaged()},
      {"empty plain stream", sealedStream({}), Failure::wrongCodeOrDamaged()},
  };
  for (const auto& c : cases) {
    const std::optional<Failure> failure = failureOf(c.archive);
    EXPECT_TRUE(failure == c.failure) << c.what << ": " << (failure ? failure->what() : "read");
  }
}

TEST_F(ArchiveReadWrite, AFullSizedLastRecordIsReadOnlyWhenItWasSealedAsLast) {
  // The writer never makes it, but a full record sealed as last closes the stream.
  Bytes plain = test::entryBytes("x", patterned(65536 - 13, 2));
  plain.push_back(Backup::endMarker);
  ASSERT_EQ(plain.size(), 65536u);
  {
    const Backup::FileDescriptor file = Backup::createForWriting(path());
    const Bytes salt(16, 3);
    const Bytes head = Backup::header(salt);
    file.writeAll(head);
    Backup::SealedWriter writer(file, Backup::deriveKey(salt, code.bytes()), head);
    // The flag seals the chunk as the last one, so no empty chunk has to follow.
    writer.sealChunk(plain, true);
  }
  EXPECT_EQ(fs::file_size(path()), 33u + record);
  EXPECT_EQ(test::readAllEntries(path(), code).size(), 1u);

  // The same stream as the writer seals it, without its 16-byte last record: the full record
  // left at the end was sealed as not last.
  test::writeSealedStream(path("stream"), code, plain);
  Bytes bytes = test::readBytes(path("stream"));
  ASSERT_EQ(bytes.size(), 33u + record + 16u);
  // Takes off just the 16-byte tag of the empty last chunk. The file is then as long as the one
  // that was read above, so its length cannot give the cut away; how the record was sealed does.
  bytes.resize(33 + record);
  EXPECT_TRUE(failureOf(bytes) == Failure::wrongCodeOrDamaged());
}

TEST_F(ArchiveReadWrite, UnreadContentIsSkippedAndTheNextEntryStillArrives) {
  (void)written(
      {{"skipped", patterned(200'000, 6)}, {"read", patterned(10, 7)}, {"half", patterned(5, 8)}});
  std::vector<std::string> names;
  Bytes content;
  // The handler leaves "skipped" and "half" unread. The first has 200000 bytes, more than three
  // chunks, so the reader must pass over several records to find the next head.
  Backup::read(
      path(), code.bytes(),
      [&](const std::string& name, std::uint64_t, Backup::ContentReader& reader) {
        names.push_back(name);
        if (name == "read") {
          // assign() keeps only the latest piece, which is enough here: the 10 bytes start 3425
          // bytes into a chunk and do not cross its end.
          reader.readInto([&](ByteView piece) { content.assign(piece.begin(), piece.end()); });
        }
      });
  EXPECT_EQ(names, (std::vector<std::string>{"skipped", "read", "half"}));
  EXPECT_EQ(content, patterned(10, 7));
}

TEST_F(ArchiveReadWrite, AnErrorOfTheHandlerEndsTheRead) {
  (void)written({{"a", Bytes(1, 1)}, {"b", Bytes(1, 2)}});
  int calls = 0;
  EXPECT_BACKUP_FAILURE(
      Backup::read(path(), code.bytes(),
                   [&](const std::string& name, std::uint64_t, Backup::ContentReader&) {
                     ++calls;
                     // Thrown at the first entry, so the caller must receive the failure naming
                     // "a", and "b" must not be visited.
                     throw Failure::unexpectedEntry(name);
                   }),
      Failure::unexpectedEntry("a"));
  EXPECT_EQ(calls, 1);
}

TEST_F(ArchiveReadWrite, SpecialFilesAreNeitherReadNorWritten) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading waits for a writer and reading it waits for data: both would hang.
  EXPECT_BACKUP_FAILURE(test::readAllEntries(path("fifo"), code), Failure::notABackup());
  // Opening a FIFO for writing would wait for a reader in the same way.
  EXPECT_BACKUP_FAILURE(Backup::createForWriting(path("fifo")), Failure::cannotWriteThere());
  // On Linux a folder can be opened for reading, so a successful open alone does not show that the
  // path is a file.
  EXPECT_BACKUP_FAILURE(test::readAllEntries(folder, code), Failure::notABackup());
  // A missing file is an error of the file system, not a bad backup, and keeps its own exception
  // type.
  EXPECT_THROW(test::readAllEntries(path("missing"), code), fs::filesystem_error);
}

TEST_F(ArchiveReadWrite, ArchivesAreCreatedForTheOwnerOnly) {
  // An existing file is the harder case: the mode given to open() counts only when the file is
  // created, so merely overwriting it would leave 0644 in place.
  test::writeBytes(path(), test::bytesOf("an older file, readable by all"));
  fs::permissions(path(), fs::perms(0644));
  (void)written({{"vault-key", Bytes(32, 7)}});
  EXPECT_EQ(fs::status(path()).permissions(), fs::perms(0600));
  EXPECT_EQ(test::readAllEntries(path(), code).size(), 1u);
}

}  // namespace
}  // namespace ruvo
