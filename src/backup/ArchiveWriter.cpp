/*
 * Turns named entries into one plain stream and seals it in fixed-size chunks, each appended to
 * the archive as its own record. The entry half writes heads and content through the sealed half,
 * which knows nothing of entry borders, so an entry may span records and a record may hold several
 * entries. finish() comes once, after the last entry, since only its final record is flagged as
 * last.
 */
#include "backup/ArchiveWriter.hpp"

#include <algorithm>
#include <system_error>

namespace ruvo::Backup {

SealedWriter::SealedWriter(const FileDescriptor& file, platform::SymmetricKey key, Bytes header)
    : file_(file), key_(std::move(key)), header_(std::move(header)), record_(recordByteCount) {
  // write() never holds more than one chunk here, so reserving it now spares a reallocation that
  // would move plaintext to a second block.
  buffer_.reserve(chunkByteCount);
}

SealedWriter::~SealedWriter() { wipeBuffer(buffer_); }

void SealedWriter::write(ByteView bytes) {
  while (!bytes.empty()) {
    // Whole chunks straight from the caller's bytes; only a chunk's remainder is copied.
    if (buffer_.empty() && bytes.size() >= chunkByteCount) {
      // With an empty buffer, 70000 bytes seal 65536 here and leave 4464 to be buffered.
      sealChunk(bytes.first(chunkByteCount), false);
      bytes = bytes.subspan(chunkByteCount);
      continue;
    }
    const std::size_t taken = std::min(bytes.size(), chunkByteCount - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (buffer_.size() == chunkByteCount) {
      sealChunk(buffer_, false);
      buffer_.clear();
    }
  }
}

void SealedWriter::sealChunk(ByteView plaintext, bool last) {
  const auto nonce = chunkNonce(index_);
  const std::span<std::uint8_t> record(record_.data(),
                                       plaintext.size() + platform::ChaChaPoly::tagByteCount);
  // The index sets the nonce, and the header and last flag are authenticated too: a record out of
  // its place doesn't open, and an archive cut at a record border lacks a last record.
  platform::ChaChaPoly::sealInto(plaintext, key_.bytes(), nonce, chunkAAD(header_, last), record);
  file_.writeAll(record);
  ++index_;
}

void SealedWriter::sealLast() {
  sealChunk(buffer_, true);
  wipeBuffer(buffer_);
}

ArchiveWriter::ArchiveWriter(const FileDescriptor& file, platform::SymmetricKey key, Bytes header)
    : sealed_(file, std::move(key), std::move(header)) {}

void ArchiveWriter::beginEntry(const std::string& name, std::uint64_t size) {
  sealed_.write(entryHead(name, size));
}

void ArchiveWriter::addData(const std::string& name, ByteView bytes) {
  beginEntry(name, bytes.size());
  sealed_.write(bytes);
  digests_[name] = platform::SHA256::hash(bytes);
}

void ArchiveWriter::addFile(const std::string& name, const std::filesystem::path& file,
                            std::uint64_t& runningCount, std::uint64_t expectedTotal,
                            const ProgressReport& report) {
  const FileDescriptor source = openForReading(file);
  if (!source.isRegularFile()) {
    throw std::filesystem::filesystem_error("not a regular file", file,
                                            std::make_error_code(std::errc::invalid_argument));
  }
  // Goes into the head before the content, so bytes appended to the file later are left out. An
  // empty file skips the loop and keeps the digest of no bytes.
  const std::uint64_t size = source.size();
  beginEntry(name, size);
  platform::SHA256::Hasher hasher;
  piece_.resize(chunkByteCount);
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkByteCount));
    const std::size_t got = source.readUpTo(std::span<std::uint8_t>(piece_.data(), wanted));
    // A file that shrank while it was read: its measured size can no longer be kept.
    if (got == 0) {
      throw std::filesystem::filesystem_error("read", file,
                                              std::make_error_code(std::errc::io_error));
    }
    const ByteView bytes(piece_.data(), got);
    sealed_.write(bytes);
    hasher.update(bytes);
    remaining -= got;
    runningCount += got;
    if (report) {
      report(std::min(1.0, static_cast<double>(runningCount) /
                               static_cast<double>(std::max<std::uint64_t>(expectedTotal, 1))));
    }
  }
  digests_[name] = hasher.finish();
}

void ArchiveWriter::finish() {
  const std::uint8_t marker = endMarker;
  // The marker can itself fill a chunk: after 65535 buffered bytes it seals a full record, and
  // sealLast() then adds an empty one flagged as last.
  sealed_.write(ByteView(&marker, 1));
  sealed_.sealLast();
}

}  // namespace ruvo::Backup
