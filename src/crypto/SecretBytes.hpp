#pragma once

#include <cstddef>
#include <mutex>

#include "crypto/VaultError.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// Long-lived key material in page-aligned memory of its own, locked against paging where the
// system allows it, zeroed before it is given back. One owner; not copyable.
class SecretBytes {
public:
  // Copies `source` into a private buffer, then zeroes `source` in place (its length stays).
  // Never fails: a refused page lock only leaves isLockedInMemory() false.
  explicit SecretBytes(Bytes& source);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // Wipes, unlocks the pages when they were locked, and frees the buffer.
  ~SecretBytes();

  // A key made from a copy of the held bytes; throws VaultError(locked) once wiped.
  platform::SymmetricKey symmetricKey() const;
  // Zeroes the buffer once and marks it wiped; a second call does nothing.
  void wipe() noexcept;

  std::size_t count() const noexcept { return count_; }
  bool isLockedInMemory() const noexcept { return isLockedInMemory_; }
  bool isWiped() const;

private:
  std::size_t count_;
  unsigned char* pointer_;
  bool isLockedInMemory_;
  mutable std::mutex lock_;
  bool wiped_ = false;
};

// Zeroes every byte of `data` in place by a write the compiler may not remove; the length stays.
void wipe(Bytes& data) noexcept;

}  // namespace ruvo
