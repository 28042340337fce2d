#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "backup/ArchiveFile.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::Backup {

// The plain stream inside an archive, as the entry parser sees it.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Takes a buffer; fills it with the next bytes. Throws Failure(wrongCodeOrDamaged) when the
  // stream ends first.
  virtual void read(std::span<std::uint8_t> out) = 0;
  // Takes nothing; returns whether every byte of the stream has been read.
  virtual bool isAtEnd() = 0;
};

// Takes one piece of an entry's content (at most 65536 bytes, valid only during the call).
using ContentSink = std::function<void(ByteView piece)>;

// An entry's content as the entry handler gets it: read once, in pieces, or left unread.
class ContentReader {
 public:
  ContentReader(ByteSource& source, std::uint64_t size, Bytes& piece) noexcept
      : source_(source), remaining_(size), piece_(piece) {}
  // Takes a sink; hands it the rest of the content in pieces of at most 65536 bytes, in order.
  // Throws what the source or the sink throws.
  void readInto(const ContentSink& sink);
  // Takes nothing; reads and drops what was not read.
  void skip();

 private:
  ByteSource& source_;
  std::uint64_t remaining_;
  Bytes& piece_;
};

// Takes an entry's name, its content size and its content; may throw, which ends the read.
using EntryHandler =
    std::function<void(const std::string& name, std::uint64_t size, ContentReader& content)>;

// Takes the plain stream and an entry handler; calls the handler once per entry in order, skips
// content it leaves unread, and returns at the end marker. Throws Failure(notABackup) for an
// unknown entry type or a name that is not strict UTF-8, Failure(wrongCodeOrDamaged) when the
// stream ends inside an entry or anything follows the end marker, and what the handler throws.
void parseEntries(ByteSource& source, const EntryHandler& handler);

// The sealed half of the reader: opens one record at a time, reading one record ahead so that it
// knows which record is the last. Holds at most two records and the unread plaintext.
class SealedReader final : public ByteSource {
 public:
  // Takes the archive placed after the header, the archive key and the header bytes as read.
  SealedReader(const FileDescriptor& file, platform::SymmetricKey key, Bytes header);
  ~SealedReader() override;

  void read(std::span<std::uint8_t> out) override;
  // Takes nothing; returns whether the last record has been opened and read whole and no byte
  // follows it. Throws as nextChunk.
  bool isAtEnd() override;
  // Takes nothing; opens the next record and returns true, or returns false after the last.
  // Throws Failure(wrongCodeOrDamaged) for a record of a wrong length or one that does not open,
  // filesystem_error when reading fails.
  bool nextChunk();

 private:
  std::size_t available() const noexcept { return buffer_.size() - consumed_; }
  std::size_t readRecord(Bytes& into);

  const FileDescriptor& file_;
  platform::SymmetricKey key_;
  Bytes header_;
  Bytes buffer_;
  std::size_t consumed_ = 0;
  std::uint64_t index_ = 0;
  Bytes current_;
  Bytes next_;
  bool hasNext_ = false;
  bool finished_ = false;
};

// Takes an archive, the 16 recovery-code bytes and an entry handler; reads the whole archive,
// calling the handler once per entry. What the handler got is provisional until this returns.
// Throws filesystem_error when the file can't be opened or read; Failure(notABackup) for anything
// but a regular file, fewer than 33 bytes, a wrong magic or a chunk size other than 65536;
// Failure(newerFormat) for a format byte other than 1; and as parseEntries and SealedReader.
void read(const std::filesystem::path& archive, ByteView code, const EntryHandler& handler);

}  // namespace ruvo::Backup
