// Cost of the pairwise ratchet per message (sealed on one side, opened on the other) against the
// bare OpenSSL and PQClean calls such a message needs, measured in the same run. Three shapes of
// conversation with full post-quantum headers: a one-way chain (no ratchet step), bursts of three
// per side (a ratchet step every third message) and ping-pong (a ratchet step every message), and
// the one-way chain with sparse headers. Both states stay decoded between messages, as the
// messaging core keeps a busy conversation's state; coding the state for the store is measured
// on its own.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "crypto/DoubleRatchet.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

extern "C" {
#include "ml-kem-768/kem.h"
}

namespace ruvo {
namespace {

const Bytes ad(40, 0xAD);
const Bytes padded(512, 0x42);

// ---- The ratchet ----

// Which side sends message number i of a conversation.
using Schedule = std::function<bool(std::uint64_t)>;  // true: a to b

struct Pair {
  DoubleRatchet a;
  DoubleRatchet b;
  bool sparse = false;

  void send(bool aToB) {
    DoubleRatchet& from = aToB ? a : b;
    DoubleRatchet& to = aToB ? b : a;
    if (sparse) from.requestSparseKEM();
    DoubleRatchet::Encrypted sealed = from.encrypt(padded, ad, true);
    if (sparse) to.requestSparseKEM();
    benchmark::DoNotOptimize(to.decrypt(sealed.header, sealed.body, ad));
  }
};

Pair startedPair(bool sparse) {
  platform::X25519PrivateKey responderKey;
  Bytes secret = platform::secureRandomBytes(32);
  Pair pair{DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), sparse),
            DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation()), sparse};
  // Past the start: both sides have sent, rotated their header keys and, with sparse headers,
  // finished a post-quantum exchange.
  for (int i = 0; i < 40; ++i) pair.send(i % 2 == 0);
  return pair;
}

void runShape(benchmark::State& state, bool sparse, const Schedule& aToB) {
  Pair pair = startedPair(sparse);
  std::uint64_t n = 0;
  for (auto _ : state) pair.send(aToB(n++));
}

void OneWay(benchmark::State& state) {
  runShape(state, false, [](std::uint64_t) { return true; });
}
BENCHMARK(OneWay)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BurstsOfThree(benchmark::State& state) {
  runShape(state, false, [](std::uint64_t n) { return (n / 3) % 2 == 0; });
}
BENCHMARK(BurstsOfThree)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void PingPong(benchmark::State& state) {
  runShape(state, false, [](std::uint64_t n) { return n % 2 == 0; });
}
BENCHMARK(PingPong)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void SparseOneWay(benchmark::State& state) {
  runShape(state, true, [](std::uint64_t) { return true; });
}
BENCHMARK(SparseOneWay)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// What saving a state costs the ratchet's side: its stored text, and reading it back.
void EncodeState(benchmark::State& state) {
  const Pair pair = startedPair(true);
  for (auto _ : state) benchmark::DoNotOptimize(pair.a.encode());
}
BENCHMARK(EncodeState)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void DecodeState(benchmark::State& state) {
  const std::string text = startedPair(true).a.encode();
  for (auto _ : state) benchmark::DoNotOptimize(DoubleRatchet::decode(text));
}
BENCHMARK(DecodeState)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// ---- The bare library calls ----

[[noreturn]] void failed(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::abort();
}

struct Algorithms {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
};

const Algorithms& algorithms() {
  static const Algorithms fetched;
  return fetched;
}

void bareHMAC(const std::uint8_t* key, std::uint8_t byte, std::uint8_t* out) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(algorithms().hmac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA2-256"), 0),
      OSSL_PARAM_construct_end()};
  std::size_t written = 0;
  if (EVP_MAC_init(ctx, key, 32, params) != 1 || EVP_MAC_update(ctx, &byte, 1) != 1 ||
      EVP_MAC_final(ctx, out, &written, 32) != 1) {
    failed("HMAC");
  }
  EVP_MAC_CTX_free(ctx);
}

void bareHKDF(const Bytes& input, const Bytes& salt, std::uint8_t* out, std::size_t length) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(algorithms().hkdf);
  static const char info[] = "Tavelo/v2/root";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA2-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input.data()),
                                        input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info),
                                        sizeof info - 1),
      OSSL_PARAM_construct_end()};
  if (EVP_KDF_derive(ctx, out, length, params) != 1) failed("HKDF");
  EVP_KDF_CTX_free(ctx);
}

// Seals `plain` into `sealed` (ciphertext and tag) or, with encrypt false, opens it back; returns
// whether the tag verified.
bool bareChaCha(bool encrypt, const Bytes& key, const Bytes& nonce, Bytes& plain, Bytes& sealed) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const int length = static_cast<int>(plain.size());
  bool ok = EVP_CipherInit_ex2(ctx, algorithms().chacha, key.data(), nonce.data(), encrypt ? 1 : 0,
                               nullptr) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1;
  if (encrypt) {
    ok = ok && EVP_CipherUpdate(ctx, sealed.data(), &n, plain.data(), length) == 1 &&
         EVP_CipherFinal_ex(ctx, sealed.data() + length, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + length) == 1;
  } else {
    ok = ok && EVP_CipherUpdate(ctx, plain.data(), &n, sealed.data(), length) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + length) == 1 &&
         EVP_CipherFinal_ex(ctx, plain.data() + length, &n) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void BareHMAC(benchmark::State& state) {
  const Bytes key(32, 1);
  std::uint8_t out[32];
  for (auto _ : state) {
    bareHMAC(key.data(), 1, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BareHMAC)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BareHKDF128(benchmark::State& state) {
  const Bytes input(64, 2), salt(32, 1);
  std::uint8_t out[128];
  for (auto _ : state) {
    bareHKDF(input, salt, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BareHKDF128)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BareSeal(benchmark::State& state) {
  const Bytes key(32, 3), nonce(12, 5);
  Bytes plain(static_cast<std::size_t>(state.range(0)), 4), sealed(plain.size() + 16);
  for (auto _ : state) {
    bareChaCha(true, key, nonce, plain, sealed);
    benchmark::DoNotOptimize(sealed.data());
  }
}
BENCHMARK(BareSeal)->Arg(183)->Arg(512)->Arg(2313)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BareOpen(benchmark::State& state) {
  const Bytes key(32, 3), nonce(12, 5);
  Bytes plain(static_cast<std::size_t>(state.range(0)), 4), sealed(plain.size() + 16);
  bareChaCha(true, key, nonce, plain, sealed);
  for (auto _ : state) {
    if (!bareChaCha(false, key, nonce, plain, sealed)) failed("open");
    benchmark::DoNotOptimize(plain.data());
  }
}
BENCHMARK(BareOpen)->Arg(183)->Arg(512)->Arg(2313)->Unit(benchmark::kMicrosecond)->Repetitions(5);

EVP_PKEY* bareX25519Key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  if (key == nullptr) failed("X25519 key generation");
  return key;
}

// A fresh key pair and its raw public key, as a ratchet step makes its new sending key.
void BareX25519Generate(benchmark::State& state) {
  std::uint8_t publicKey[32];
  for (auto _ : state) {
    EVP_PKEY* key = bareX25519Key();
    std::size_t size = sizeof publicKey;
    if (EVP_PKEY_get_raw_public_key(key, publicKey, &size) != 1) failed("X25519 public key");
    benchmark::DoNotOptimize(publicKey);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BareX25519Generate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One agreement with the own key object at hand and the peer's key arriving as raw bytes.
void BareX25519Agree(benchmark::State& state) {
  EVP_PKEY* own = bareX25519Key();
  EVP_PKEY* peerKey = bareX25519Key();
  std::uint8_t peer[32], secret[32];
  std::size_t size = sizeof peer;
  if (EVP_PKEY_get_raw_public_key(peerKey, peer, &size) != 1) failed("X25519 public key");
  for (auto _ : state) {
    EVP_PKEY* peerPublic = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer, 32);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    size = sizeof secret;
    if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer_ex(ctx, peerPublic, 0) != 1 ||
        EVP_PKEY_derive(ctx, secret, &size) != 1) {
      failed("X25519 agreement");
    }
    benchmark::DoNotOptimize(secret);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peerPublic);
  }
  EVP_PKEY_free(peerKey);
  EVP_PKEY_free(own);
}
BENCHMARK(BareX25519Agree)->Unit(benchmark::kMicrosecond)->Repetitions(5);

struct MLKEMKeys {
  std::uint8_t publicKey[PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES];
  std::uint8_t secretKey[PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES];
  MLKEMKeys() { generate(); }
  void generate() {
    std::uint8_t seed[64];
    if (RAND_bytes(seed, sizeof seed) != 1 ||
        PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(publicKey, secretKey, seed) != 0) {
      failed("ML-KEM key generation");
    }
  }
};

void encapsulate(const MLKEMKeys& keys, std::uint8_t* ciphertext, std::uint8_t* secret) {
  std::uint8_t coins[32];
  if (RAND_bytes(coins, sizeof coins) != 1 || PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(
                                                  ciphertext, secret, keys.publicKey, coins) != 0) {
    failed("ML-KEM encapsulation");
  }
}

void BareMLKEMGenerate(benchmark::State& state) {
  MLKEMKeys keys;
  for (auto _ : state) {
    keys.generate();
    benchmark::DoNotOptimize(keys.publicKey);
  }
}
BENCHMARK(BareMLKEMGenerate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BareMLKEMEncapsulate(benchmark::State& state) {
  const MLKEMKeys keys;
  std::uint8_t ciphertext[PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES], secret[32];
  for (auto _ : state) {
    encapsulate(keys, ciphertext, secret);
    benchmark::DoNotOptimize(secret);
  }
}
BENCHMARK(BareMLKEMEncapsulate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BareMLKEMDecapsulate(benchmark::State& state) {
  const MLKEMKeys keys;
  std::uint8_t ciphertext[PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES], secret[32];
  encapsulate(keys, ciphertext, secret);
  for (auto _ : state) {
    if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(secret, ciphertext, keys.secretKey) != 0) {
      failed("ML-KEM decapsulation");
    }
    benchmark::DoNotOptimize(secret);
  }
}
BENCHMARK(BareMLKEMDecapsulate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// ---- The report ----

// Keeps, per benchmark, the median CPU time per iteration over its repetitions, in microseconds:
// on a busy machine the median is the figure least disturbed by other work.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> micros;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.run_name.str();
      micros[name.substr(0, name.find("/repeats:"))] = seconds * 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatio(const char* what, double measured, double sum, double goal) {
  std::printf("%-40s %8.1f us   bare calls %8.1f us   ratio %5.2f   goal <= %.1f\n", what, measured,
              sum, measured / sum, goal);
}

}  // namespace
}  // namespace ruvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ruvo::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.micros;
  const auto at = [&](const char* name) { return t.count(name) ? t[name] : 0.0; };
  for (const char* shape : {"OneWay", "BurstsOfThree", "PingPong", "SparseOneWay"}) {
    if (!t.count(shape)) return 0;
  }

  // Every message: the sender's chain step (two HMACs), its header and body sealed; the
  // receiver's header and body opened and its chain step. The own public keys in a header come
  // from the key objects the ratchet already holds: no library call.
  const double message = 4 * at("BareHMAC") + at("BareSeal/2313") + at("BareOpen/2313") +
                         at("BareSeal/512") + at("BareOpen/512");
  const double sparseMessage = 4 * at("BareHMAC") + at("BareSeal/183") + at("BareOpen/183") +
                               at("BareSeal/512") + at("BareOpen/512");
  // The first message of a new chain: its header is sealed under the next header key, so the
  // receiver first tries the current one (a failed open); then the receiver's ratchet step:
  // decapsulation, an agreement and a root step for the receiving chain, a new X25519 and ML-KEM
  // key, an encapsulation, an agreement and a root step for the sending chain.
  const double step = at("BareOpen/2313") + at("BareMLKEMDecapsulate") + 2 * at("BareX25519Agree") +
                      2 * at("BareHKDF128") + at("BareX25519Generate") + at("BareMLKEMGenerate") +
                      at("BareMLKEMEncapsulate");
  std::printf("\nper message, sealed and opened, states kept decoded:\n");
  ruvo::printRatio("one-way chain (no ratchet step)", at("OneWay"), message, 2.0);
  ruvo::printRatio("bursts of 3 per side", at("BurstsOfThree"), message + step / 3, 2.0);
  ruvo::printRatio("ping-pong (a step every message)", at("PingPong"), message + step, 1.5);
  ruvo::printRatio("one-way chain, sparse headers", at("SparseOneWay"), sparseMessage, 2.0);
  std::printf("state coding: encode %.1f us, decode %.1f us (saving encodes once per message)\n",
              at("EncodeState"), at("DecodeState"));
  return 0;
}
