// The system generator, secret wiping and comparison, SymmetricKey, and the random source that
// PQClean calls.

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/PlatformCrypto.hpp"
#include "platform/crypto/ScriptedRandom.hpp"

namespace ruvo::platform {

void secureRandom(std::span<std::uint8_t> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No key, nonce or seed may ever come from a failed generator.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes bytes(count);
  secureRandom(bytes);
  return bytes;
}

void secureWipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SymmetricKey SymmetricKey::random(std::size_t byteCount) {
  SymmetricKey key;
  key.bytes_ = secureRandomBytes(byteCount);
  return key;
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
  if (this != &other) {
    secureWipe(bytes_.data(), bytes_.size());
    bytes_ = other.bytes_;
  }
  return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
  if (this != &other) {
    secureWipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SymmetricKey::~SymmetricKey() { secureWipe(bytes_.data(), bytes_.size()); }

bool SymmetricKey::operator==(const SymmetricKey& other) const noexcept {
  return constantTimeEqual(bytes_, other.bytes_);
}

void releaseThreadState() noexcept { OPENSSL_thread_stop(); }

namespace detail {
namespace {

struct Script {
  const std::uint8_t* data = nullptr;
  std::size_t remaining = 0;
  bool active = false;
  bool overdrawn = false;
};

thread_local Script currentScript;

}  // namespace

ScriptedRandomScope::ScriptedRandomScope(ByteView script) noexcept {
  currentScript = Script{script.data(), script.size(), true, false};
}

ScriptedRandomScope::~ScriptedRandomScope() { currentScript = Script{}; }

bool ScriptedRandomScope::consumedExactly() const noexcept {
  return currentScript.active && currentScript.remaining == 0 && !currentScript.overdrawn;
}

}  // namespace detail
}  // namespace ruvo::platform

// PQClean's randomness hook. A draw the script cannot cover in full is served by the system
// generator and marks the script overdrawn, so the caller refuses the result instead of handing
// out a key that silently ignored its seed.
extern "C" int PQCLEAN_randombytes(std::uint8_t* output, std::size_t n) {
  using ruvo::platform::detail::currentScript;
  if (currentScript.active) {
    if (n <= currentScript.remaining) {
      std::memcpy(output, currentScript.data, n);
      currentScript.data += n;
      currentScript.remaining -= n;
      return 0;
    }
    currentScript.overdrawn = true;
  }
  ruvo::platform::secureRandom(std::span<std::uint8_t>(output, n));
  return 0;
}
