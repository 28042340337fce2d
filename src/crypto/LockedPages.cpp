#include "crypto/LockedPages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ruvo::lockedPages {

namespace {

// Enough for the derived keys of a few dozen busy conversations; pages beyond are given back.
constexpr std::size_t keptPageLimit = 64;

std::mutex& poolLock() {
  static std::mutex lock;
  return lock;
}

std::vector<void*>& freePages() {
  static std::vector<void*> pages;
  return pages;
}

}  // namespace

std::size_t pageSize() noexcept {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* allocate() {
  {
    std::lock_guard<std::mutex> guard(poolLock());
    std::vector<void*>& pages = freePages();
    if (!pages.empty()) {
      void* page = pages.back();
      pages.pop_back();
      return page;
    }
  }
  void* page =
      mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::bad_alloc();
  // Refusals only lose the protection: the key still works.
  (void)madvise(page, pageSize(), MADV_DONTDUMP);
  (void)mlock(page, pageSize());
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker scans the heap and the stacks, not mapped pages: a key object that only a
  // live page points to would otherwise count as leaked.
  __lsan_register_root_region(page, pageSize());
#endif
  return page;
}

void release(void* page) noexcept {
  if (page == nullptr) return;
  explicit_bzero(page, pageSize());
  {
    std::lock_guard<std::mutex> guard(poolLock());
    std::vector<void*>& pages = freePages();
    if (pages.size() < keptPageLimit) {
      try {
        pages.push_back(page);
        return;
      } catch (const std::bad_alloc&) {
        // Given back to the system below.
      }
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(page, pageSize());
#endif
  munlock(page, pageSize());
  munmap(page, pageSize());
}

}  // namespace ruvo::lockedPages
