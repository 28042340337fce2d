/*
 * Checks an archive's plain header, derives the key and streams the entries to a handler without
 * holding the whole archive in memory. parseEntries pulls bytes from a ByteSource; SealedReader
 * supplies them by opening one record at a time, in file order, as its buffer runs short. The
 * handler gets entries before later records have been checked, so what it received counts as a
 * complete archive only once read returns without throwing.
 */
#include "backup/ArchiveReader.hpp"

#include <algorithm>
#include <cstring>

#include "backup/ArchiveFormat.hpp"
#include "backup/BackupFailure.hpp"
#include "crypto/TextHelpers.hpp"

namespace ruvo::Backup {
namespace {

std::uint64_t readBigEndian(ByteSource& source, std::size_t byteCount) {
  // Room for 8 bytes, the largest byteCount allowed; 01 02 reads as 258.
  std::uint8_t bytes[8] = {};
  source.read(std::span<std::uint8_t>(bytes, byteCount));
  std::uint64_t value = 0;
  for (std::size_t n = 0; n < byteCount; ++n) value = value << 8 | bytes[n];
  return value;
}

// Behind the magic (12 bytes), the format (1) and the salt (16).
constexpr std::size_t chunkSizeOffset = 29;
constexpr std::size_t formatOffset = 12;

}  // namespace

void ContentReader::readInto(const ContentSink& sink) {
  piece_.resize(chunkByteCount);
  while (remaining_ > 0) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunkByteCount));
    const std::span<std::uint8_t> piece(piece_.data(), count);
    source_.read(piece);
    // Counted before the sink runs, so remaining_ matches the source's position even if the sink
    // throws.
    remaining_ -= count;
    sink(piece);
  }
}

void ContentReader::skip() {
  readInto([](ByteView) {});
}

void parseEntries(ByteSource& source, const EntryHandler& handler) {
  // The content's pieces pass through one buffer, wiped on every way out.
  Bytes piece;
  // Declared after piece, so it is destroyed first, while the buffer still exists.
  struct Wiping {
    Bytes& buffer;
    ~Wiping() { wipeBuffer(buffer); }
  } wiping{piece};
  for (;;) {
    std::uint8_t type = 0;
    source.read(std::span<std::uint8_t>(&type, 1));
    if (type == endMarker) {
      if (!source.isAtEnd()) throw Failure::wrongCodeOrDamaged();
      return;
    }
    if (type != entryType) throw Failure::notABackup();
    Bytes name(static_cast<std::size_t>(readBigEndian(source, 2)));
    source.read(name);
    if (!isWellFormedUTF8(
            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
      throw Failure::notABackup();
    }
    const std::uint64_t size = readBigEndian(source, 8);
    ContentReader content(source, size, piece);
    handler(std::string(name.begin(), name.end()), size, content);
    // Reads past whatever the handler left; otherwise the next type byte would come from the
    // middle of this content.
    content.skip();
  }
}

SealedReader::SealedReader(const FileDescriptor& file, platform::SymmetricKey key, Bytes header)
    : file_(file),
      key_(std::move(key)),
      header_(std::move(header)),
      current_(recordByteCount),
      next_(recordByteCount) {
  // Requests here are at most 65536 bytes, so fewer than that are left over when another chunk is
  // added. Both fit in this room, and the buffer never reallocates, which would leave plaintext in
  // freed memory that the wipe can't reach.
  buffer_.reserve(2 * chunkByteCount);
}

SealedReader::~SealedReader() { wipeBuffer(buffer_); }

std::size_t SealedReader::readRecord(Bytes& into) {
  into.resize(recordByteCount);
  const std::size_t got = file_.readUpTo(into);
  into.resize(got);
  return got;
}

bool SealedReader::nextChunk() {
  if (finished_) return false;
  // Without a record read ahead (and not finished) this is the first record.
  if (hasNext_) {
    std::swap(current_, next_);
  } else {
    readRecord(current_);
  }
  // Only reading ahead tells whether the current record is the last, as a last record may be full
  // too. For records of 65552 and 100 bytes, the first call finds 100 bytes ahead and opens the
  // first as not last; the second finds none and opens the other as last.
  hasNext_ = readRecord(next_) > 0;
  const bool last = !hasNext_;
  const std::size_t tag = platform::ChaChaPoly::tagByteCount;
  // A record of just the tag is an empty chunk; a file that ends after the header gives 0 bytes
  // and fails here.
  if (current_.size() < tag || (!last && current_.size() != recordByteCount)) {
    throw Failure::wrongCodeOrDamaged();
  }
  // Drop what was read, then open the record straight behind what is left.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + current_.size() - tag);
  try {
    platform::ChaChaPoly::openInto(current_, key_.bytes(), chunkNonce(index_),
                                   chunkAAD(header_, last),
                                   std::span<std::uint8_t>(buffer_).subspan(kept));
  } catch (const platform::PlatformCryptoError&) {
    // Takes back the room made for this chunk, so buffer_ keeps only text that was authenticated.
    buffer_.resize(kept);
    throw Failure::wrongCodeOrDamaged();
  }
  ++index_;
  finished_ = last;
  return true;
}

void SealedReader::read(std::span<std::uint8_t> out) {
  // A request may span chunks, such as an 8-byte size with 3 bytes left in this one.
  while (available() < out.size()) {
    if (!nextChunk()) throw Failure::wrongCodeOrDamaged();
  }
  std::memcpy(out.data(), buffer_.data() + consumed_, out.size());
  consumed_ += out.size();
}

bool SealedReader::isAtEnd() {
  // The buffer may be empty at a chunk border with a record still to open. One call is enough: a
  // record that isn't last yields 65536 bytes, and the last sets finished_.
  if (available() == 0 && !finished_) nextChunk();
  return finished_ && available() == 0 && !hasNext_;
}

void read(const std::filesystem::path& archive, ByteView code, const EntryHandler& handler) {
  const FileDescriptor file = openForReading(archive);
  if (!file.isRegularFile()) throw Failure::notABackup();
  Bytes head(headerByteCount);
  if (file.readUpTo(head) < headerByteCount ||
      !std::equal(magic.begin(), magic.end(), head.begin())) {
    throw Failure::notABackup();
  }
  if (head[formatOffset] != formatVersion) throw Failure::newerFormat();
  std::uint32_t chunkSize = 0;
  for (std::size_t n = 0; n < 4; ++n) chunkSize = chunkSize << 8 | head[chunkSizeOffset + n];
  // Record and buffer sizes are compile-time constants, so no other chunk size can be read.
  if (chunkSize != chunkByteCount) throw Failure::notABackup();
  const ByteView salt = ByteView(head).subspan(formatOffset + 1, saltByteCount);
  // The file position is now just behind the header, where SealedReader expects the first record.
  SealedReader reader(file, deriveKey(salt, code), head);
  parseEntries(reader, handler);
}

}  // namespace ruvo::Backup
