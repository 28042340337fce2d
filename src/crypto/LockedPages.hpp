#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ruvo {

// Single pages for key material derived from a secret and kept while the secret lives: locked
// against paging where the system allows it and kept out of core dumps. A freed page is wiped and
// kept for the next key (a bounded number of them), so that a busy conversation does not map and
// lock memory on every ratchet step.
namespace lockedPages {

// Takes nothing; returns the size of one page.
std::size_t pageSize() noexcept;
// Takes nothing; returns a zeroed page; throws std::bad_alloc when no memory can be mapped. A
// refused lock only loses that protection.
void* allocate();
// Takes a page from allocate (or nullptr); wipes it and takes it back. Never fails.
void release(void* page) noexcept;

}  // namespace lockedPages

// Takes constructor arguments; returns a T made in a locked page of its own, destroyed and wiped
// when the last owner lets go; throws std::bad_alloc when T does not fit a page or no page can be
// had, or what T's constructor throws.
template <typename T, typename... Arguments>
std::shared_ptr<T> makeLocked(Arguments&&... arguments) {
  if (sizeof(T) > lockedPages::pageSize()) throw std::bad_alloc();
  void* page = lockedPages::allocate();
  T* object = nullptr;
  try {
    object = new (page) T(std::forward<Arguments>(arguments)...);
  } catch (...) {
    lockedPages::release(page);
    throw;
  }
  return std::shared_ptr<T>(object, [](T* made) {
    made->~T();
    lockedPages::release(made);
  });
}

}  // namespace ruvo
