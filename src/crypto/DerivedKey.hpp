#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include "crypto/LockedPages.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// The secret a key is made from, read back from the key.
inline Bytes secretOf(const platform::X25519PrivateKey& key) { return key.rawRepresentation(); }
inline Bytes secretOf(const platform::MLKEM768PrivateKey& key) { return key.seedRepresentation(); }

// The key object made from a secret that a value holds as bytes (an X25519 scalar, an ML-KEM
// seed), kept beside that value so that it is made once per secret instead of on every use. It is
// not part of the value: copies share it, comparisons ignore it, and it is made again whenever the
// secret it is asked for differs from the one it was made from. It lives in a locked page and is
// wiped once no copy of the value holds it.
template <typename Key, std::size_t SecretSize>
class DerivedKey {
 public:
  // Takes the secret; returns its key, made now when it is not the kept one; throws what the key's
  // constructor throws (invalidKey for a secret of the wrong size).
  const Key& of(ByteView secret) const {
    if (!entry_ || !entry_->holds(secret)) entry_ = makeLocked<Entry>(secret);
    return entry_->key;
  }
  // Takes nothing; returns a new random key, which is now the kept one; the caller keeps its
  // secret (secretOf). Throws what the key's constructor throws.
  const Key& fresh() {
    entry_ = makeLocked<Entry>();
    return entry_->key;
  }

  bool operator==(const DerivedKey&) const noexcept { return true; }

 private:
  struct Entry {
    Entry() { keep(secretOf(key)); }
    explicit Entry(ByteView from) : key(from) { keep(Bytes(from.begin(), from.end())); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { platform::secureWipe(madeFrom.data(), madeFrom.size()); }

    bool holds(ByteView secret) const noexcept {
      return platform::constantTimeEqual(ByteView(madeFrom), secret);
    }
    void keep(Bytes bytes) noexcept {
      std::copy_n(bytes.begin(), std::min(bytes.size(), madeFrom.size()), madeFrom.begin());
      platform::secureWipe(bytes.data(), bytes.size());
    }

    Key key;
    std::array<std::uint8_t, SecretSize> madeFrom{};
  };

  mutable std::shared_ptr<const Entry> entry_;
};

using DerivedX25519Key =
    DerivedKey<platform::X25519PrivateKey, platform::X25519PrivateKey::byteCount>;
using DerivedMLKEMKey =
    DerivedKey<platform::MLKEM768PrivateKey, platform::MLKEM768PrivateKey::seedByteCount>;

}  // namespace ruvo
