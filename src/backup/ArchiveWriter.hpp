#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "backup/ArchiveFile.hpp"
#include "backup/ArchiveFormat.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::Backup {

// Takes a fraction from 0 to 1; passes it on to whoever shows the progress. Never throws.
using ProgressReport = std::function<void(double)>;

// The sealed half of the writer: cuts the plain stream into 65536-byte chunks and appends each
// one's record (ciphertext and tag) to the archive. Holds at most one chunk of plaintext.
class SealedWriter {
 public:
  // Takes the archive open for writing and placed after the header, the archive key and the
  // header bytes. The file must outlive the writer.
  SealedWriter(const FileDescriptor& file, platform::SymmetricKey key, Bytes header);
  ~SealedWriter();
  SealedWriter(const SealedWriter&) = delete;
  SealedWriter& operator=(const SealedWriter&) = delete;

  // Takes plaintext; appends it, sealing every chunk that fills. Throws filesystem_error.
  void write(ByteView bytes);
  // Takes a chunk's plaintext and whether it is the last; seals it and appends its record. Throws
  // filesystem_error.
  void sealChunk(ByteView plaintext, bool last);
  // Takes nothing; seals what is buffered (0 to 65535 bytes) as the last chunk. Throws as above.
  void sealLast();

 private:
  const FileDescriptor& file_;
  platform::SymmetricKey key_;
  Bytes header_;
  Bytes buffer_;
  Bytes record_;
  std::uint64_t index_ = 0;
};

// The entry half: writes named entries through a SealedWriter and keeps each one's digest.
class ArchiveWriter {
 public:
  // Takes the archive as SealedWriter does.
  ArchiveWriter(const FileDescriptor& file, platform::SymmetricKey key, Bytes header);

  // Takes a name and the content's size; writes the entry's head. Throws filesystem_error, or
  // std::length_error for a name over 65535 bytes.
  void beginEntry(const std::string& name, std::uint64_t size);
  // Takes a name and the whole content; writes the entry and keeps its digest. Throws as above.
  void addData(const std::string& name, ByteView bytes);
  // Takes a name, a regular file, the running count of file bytes written (carried across
  // files), the expected total and the progress report; streams the file in 65536-byte pieces
  // and reports min(count / total, 1) after each. Only the size measured when the file opened
  // goes in. Throws filesystem_error (an io_error when the file ends early).
  void addFile(const std::string& name, const std::filesystem::path& file,
               std::uint64_t& runningCount, std::uint64_t expectedTotal,
               const ProgressReport& report);
  // Takes nothing; writes the end marker and seals the last chunk. Throws filesystem_error.
  void finish();

  const Digests& digests() const noexcept { return digests_; }

 private:
  SealedWriter sealed_;
  Digests digests_;
  Bytes piece_;
};

}  // namespace ruvo::Backup
