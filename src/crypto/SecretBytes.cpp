#include "crypto/SecretBytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ruvo {

namespace {

// The buffer is whole pages of its own (never shared with the heap), so that locking, the
// no-dump advice and unmapping touch nothing else.
std::size_t mappedSize(std::size_t count) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t wanted = std::max<std::size_t>(count, 1);
  return (wanted + page - 1) / page * page;
}

}  // namespace

SecretBytes::SecretBytes(Bytes& source) : count_(source.size()), isLockedInMemory_(false) {
  std::size_t size = mappedSize(count_);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  pointer_ = static_cast<unsigned char*>(memory);
  // Keep the key out of core dumps; a refusal only loses that protection.
  (void)madvise(pointer_, size, MADV_DONTDUMP);
  isLockedInMemory_ = mlock(pointer_, std::max<std::size_t>(count_, 1)) == 0;
  if (count_ > 0) std::memcpy(pointer_, source.data(), count_);
  ruvo::wipe(source);
}

SecretBytes::~SecretBytes() {
  wipe();
  if (isLockedInMemory_) munlock(pointer_, std::max<std::size_t>(count_, 1));
  munmap(pointer_, mappedSize(count_));
}

platform::SymmetricKey SecretBytes::symmetricKey() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (wiped_) throw VaultError(VaultError::Case::locked);
  return platform::SymmetricKey(ByteView(pointer_, count_));
}

void SecretBytes::wipe() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (wiped_) return;
  explicit_bzero(pointer_, std::max<std::size_t>(count_, 1));
  wiped_ = true;
}

bool SecretBytes::isWiped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return wiped_;
}

void wipe(Bytes& data) noexcept {
  if (!data.empty()) explicit_bzero(data.data(), data.size());
}

}  // namespace ruvo
