// Cost of the pairwise ratchet against the primitives it is made of, measured in the same run.
// Each ratchet figure includes decoding the stored JSON state before the operation and encoding it
// after, as the messaging core does for every message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "crypto/DoubleRatchet.hpp"
#include "crypto/KeyDerivation.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

using platform::ChaChaPoly;
using platform::MLKEM768PrivateKey;
using platform::X25519PrivateKey;

const Bytes ad(40, 0xAD);
const Bytes padded(512, 0x42);

struct Stored {
  std::string json;
};

DoubleRatchet load(const Stored& s) { return DoubleRatchet::decode(s.json); }
void save(Stored& s, const DoubleRatchet& r) { s.json = r.encode(); }

// One message from `from` to `to`, each state loaded from and saved to JSON.
void message(Stored& from, Stored& to, bool sparse) {
  DoubleRatchet sender = load(from);
  if (sparse) sender.requestSparseKEM();
  DoubleRatchet::Encrypted sealed = sender.encrypt(padded, ad, true);
  save(from, sender);
  DoubleRatchet receiver = load(to);
  if (sparse) receiver.requestSparseKEM();
  benchmark::DoNotOptimize(receiver.decrypt(sealed.header, sealed.body, ad));
  save(to, receiver);
}

std::pair<Stored, Stored> startedPair(bool sparse) {
  X25519PrivateKey responderKey;
  Bytes secret = platform::secureRandomBytes(32);
  Stored a, b;
  save(a, DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), sparse));
  save(b, DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation()));
  for (int i = 0; i < 4; ++i) {  // past the start: both sides have sent and rotated
    message(a, b, sparse);
    message(b, a, sparse);
  }
  return {a, b};
}

void SparseMessage(benchmark::State& state) {
  auto [a, b] = startedPair(true);
  for (auto _ : state) message(a, b, true);  // steady state: one chain, no ratchet step
}
BENCHMARK(SparseMessage)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void FullRatchetStepPingPong(benchmark::State& state) {
  auto [a, b] = startedPair(false);
  bool forward = true;
  for (auto _ : state) {
    forward ? message(a, b, false) : message(b, a, false);  // each reply is a new chain
    forward = !forward;
  }
}
BENCHMARK(FullRatchetStepPingPong)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The primitives.
void HMAC(benchmark::State& state) {
  Bytes key(32, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::HMACSHA256::authenticationCode(Bytes{1}, key));
}
BENCHMARK(HMAC)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void HKDF128(benchmark::State& state) {
  Bytes key(32, 1), input(64, 2);
  for (auto _ : state) benchmark::DoNotOptimize(hkdf(input, key, "root", 128));
}
BENCHMARK(HKDF128)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void SealOpen(benchmark::State& state) {
  Bytes key(32, 3);
  Bytes plain(static_cast<std::size_t>(state.range(0)), 4);
  for (auto _ : state) {
    Bytes sealed = ChaChaPoly::seal(plain, key, ad);
    benchmark::DoNotOptimize(ChaChaPoly::open(sealed, key, ad));
  }
}
BENCHMARK(SealOpen)->Arg(183)->Arg(512)->Arg(2313)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void X25519PublicFromRaw(benchmark::State& state) {
  Bytes raw = X25519PrivateKey().rawRepresentation();
  for (auto _ : state) benchmark::DoNotOptimize(X25519PrivateKey(raw).publicKey());
}
BENCHMARK(X25519PublicFromRaw)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void X25519Generate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(X25519PrivateKey().rawRepresentation());
}
BENCHMARK(X25519Generate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void X25519Agree(benchmark::State& state) {
  Bytes raw = X25519PrivateKey().rawRepresentation();
  Bytes peer = X25519PrivateKey().publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(X25519PrivateKey(raw).sharedSecret(peer));
}
BENCHMARK(X25519Agree)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void MLKEMPublicFromSeed(benchmark::State& state) {
  Bytes seed = MLKEM768PrivateKey().seedRepresentation();
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey(seed).publicKey());
}
BENCHMARK(MLKEMPublicFromSeed)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void MLKEMGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey().seedRepresentation());
}
BENCHMARK(MLKEMGenerate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void MLKEMEncapsulate(benchmark::State& state) {
  Bytes publicKey = MLKEM768PrivateKey().publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey::encapsulate(publicKey));
}
BENCHMARK(MLKEMEncapsulate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void MLKEMDecapsulateFromSeed(benchmark::State& state) {
  MLKEM768PrivateKey key;
  Bytes seed = key.seedRepresentation();
  Bytes ciphertext = MLKEM768PrivateKey::encapsulate(key.publicKey()).encapsulated;
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey(seed).decapsulate(ciphertext));
}
BENCHMARK(MLKEMDecapsulateFromSeed)->Unit(benchmark::kMicrosecond)->Repetitions(5);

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

void printRatio(const char* what, double measured, double sum) {
  std::printf("%-44s %9.1f us   primitives %9.1f us   ratio %.2f\n", what, measured, sum,
              measured / sum);
}

}  // namespace
}  // namespace ruvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ruvo::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.micros;
  auto at = [&](const char* name) { return t.count(name) ? t[name] : 0.0; };
  if (!t.count("SparseMessage") || !t.count("FullRatchetStepPingPong")) return 0;

  // Sparse steady state: encrypt = chain step (2 HMAC), own public key (X25519 and, while the own
  // ML-KEM key is on offer, its rebuild from the seed), header and body sealed; decrypt = header
  // and body opened, chain step.
  double sparseSum = 4 * at("HMAC") + at("X25519PublicFromRaw") + at("MLKEMPublicFromSeed") +
                     at("SealOpen/183") + at("SealOpen/512");
  // Full ratchet step: encrypt as above with the full header; decrypt = decapsulation with the key
  // rebuilt from its seed, two agreements, two root steps, a new X25519 and ML-KEM key, and an
  // encapsulation.
  double fullSum = 4 * at("HMAC") + at("X25519PublicFromRaw") + at("MLKEMPublicFromSeed") +
                   at("SealOpen/2313") + at("SealOpen/512") + at("MLKEMDecapsulateFromSeed") +
                   2 * at("X25519Agree") + 2 * at("HKDF128") + at("X25519Generate") +
                   at("MLKEMGenerate") + at("MLKEMEncapsulate");
  std::printf("\n");
  ruvo::printRatio("sparse encrypt + decrypt (with JSON)", at("SparseMessage"), sparseSum);
  ruvo::printRatio("full ratchet step, encrypt + decrypt (with JSON)",
                   at("FullRatchetStepPingPong"), fullSum);
  return 0;
}
