// The key objects a ratchet state makes from its own secrets are kept beside them: whatever
// replaces a secret (a ratchet step, decoding, assignment, a copy) must be sealed with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/CryptoTestSupport.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/LockedPages.hpp"
#include "crypto/SparseKEM.hpp"

namespace ruvo {
namespace {

using platform::ChaChaPoly;
using platform::MLKEM768PrivateKey;
using platform::X25519PrivateKey;
using testing::makePair;
using testing::plaintextOf;

const Bytes ad{'a', 'd'};

// The own X25519 and ML-KEM public keys that a full header of `state`'s next message carries.
std::pair<Bytes, Bytes> announcedKeys(DoubleRatchet& state) {
  const Bytes headerKey = state.sendHeaderKey;
  const Bytes header =
      ChaChaPoly::open(state.encrypt(plaintextOf("hi"), ad, true).header, headerKey, ad);
  return {Bytes(header.begin(), header.begin() + 32),
          Bytes(header.begin() + 32, header.begin() + 32 + MLKEM768PrivateKey::publicKeyByteCount)};
}

TEST(DerivedKeyTest, HeadersAnnounceTheKeysOfTheSecretsTheStateHoldsNow) {
  auto pair = makePair(false);
  DoubleRatchet state = pair.initiator;
  const auto first = announcedKeys(state);  // the key objects are made and kept here
  EXPECT_EQ(first.first, X25519PrivateKey(state.sendingKey).publicKey());
  EXPECT_EQ(first.second, MLKEM768PrivateKey(state.kemSeed).publicKey());

  const X25519PrivateKey otherKey;
  const MLKEM768PrivateKey otherKEM;
  DoubleRatchet changed = state;  // shares the kept key objects until its secrets change
  changed.sendingKey = otherKey.rawRepresentation();
  changed.kemSeed = otherKEM.seedRepresentation();
  EXPECT_EQ(announcedKeys(changed), std::make_pair(otherKey.publicKey(), otherKEM.publicKey()));
  EXPECT_EQ(announcedKeys(state), first);

  DoubleRatchet decoded = DoubleRatchet::decode(changed.encode());
  EXPECT_EQ(announcedKeys(decoded), std::make_pair(otherKey.publicKey(), otherKEM.publicKey()));
  state = decoded;
  EXPECT_EQ(state, decoded) << "the kept key objects are no part of the value";
  EXPECT_EQ(announcedKeys(state), std::make_pair(otherKey.publicKey(), otherKEM.publicKey()));
}

TEST(DerivedKeyTest, OfferedPiecesFollowAReplacedSeed) {
  SparseKEM kem = SparseKEM::create();
  const Bytes own = MLKEM768PrivateKey(kem.ownSeed).publicKey();
  EXPECT_TRUE(std::equal(own.begin(), own.begin() + 128, kem.nextPiece().bytes.begin()));
  const MLKEM768PrivateKey other;
  kem.ownSeed = other.seedRepresentation();
  kem.sent = 0;
  const Bytes replaced = other.publicKey();
  EXPECT_EQ(kem.nextPiece().bytes, Bytes(replaced.begin(), replaced.begin() + 128));
}

TEST(LockedPagesTest, ObjectsLiveInAPageThatIsWipedWhenTheyGo) {
  struct Secret {
    explicit Secret(int* counter) : destroyed(counter) { std::memset(bytes, 0x5A, 64); }
    ~Secret() { ++*destroyed; }
    int* destroyed;
    unsigned char bytes[64];
  };
  // Hold more pages than the pool keeps, so that it is empty and takes the page given back.
  std::vector<void*> held;
  for (int i = 0; i < 65; ++i) held.push_back(lockedPages::allocate());
  int destroyed = 0;
  auto secret = makeLocked<Secret>(&destroyed);
  auto* page = reinterpret_cast<unsigned char*>(secret.get());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % lockedPages::pageSize(), 0u);
  auto shared = secret;
  secret.reset();
  EXPECT_EQ(destroyed, 0);
  shared.reset();
  EXPECT_EQ(destroyed, 1);
  // The page goes back to the pool, wiped, and is the next one handed out.
  void* again = lockedPages::allocate();
  ASSERT_EQ(again, page);
  EXPECT_TRUE(
      std::all_of(page, page + lockedPages::pageSize(), [](unsigned char b) { return b == 0; }));
  lockedPages::release(again);
  for (void* kept : held) lockedPages::release(kept);
}

TEST(LockedPagesTest, RefusesWhatDoesNotFitAPageAndPassesOnTheConstructorsError) {
  struct TooLarge {
    unsigned char bytes[65536];
  };
  EXPECT_THROW(makeLocked<TooLarge>(), std::bad_alloc);
  struct Refusing {
    Refusing() { throw std::runtime_error("no"); }
  };
  EXPECT_THROW(makeLocked<Refusing>(), std::runtime_error);
}

}  // namespace
}  // namespace ruvo
