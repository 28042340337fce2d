// Per-operation cost of each platform crypto primitive.

#include <benchmark/benchmark.h>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {
namespace {

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

template <typename Hash>
void BM_Hash(benchmark::State& state) {
  const Bytes data = pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Hash::hash(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Hash<SHA256>)->Name("SHA256/bytes")->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Hash<SHA3_256>)->Name("SHA3_256/bytes")->Arg(1024)->Arg(64 * 1024);

void BM_Shake256(benchmark::State& state) {
  const Bytes data = pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(SHAKE256::hash(data, 32));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Shake256)->Name("SHAKE256_32/bytes")->Arg(1024)->Arg(64 * 1024);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes key = pattern(32);
  const Bytes data = pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HMACSHA256::authenticationCode(data, key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Name("HMACSHA256/bytes")->Arg(32)->Arg(1024);

void BM_HkdfSha256(benchmark::State& state) {
  const Bytes ikm = pattern(32);
  const Bytes salt = pattern(32);
  const Bytes info = pattern(16);
  for (auto _ : state) benchmark::DoNotOptimize(HKDFSHA256::deriveKey(ikm, salt, info, 64));
}
BENCHMARK(BM_HkdfSha256)->Name("HKDFSHA256/64B");

void BM_Pbkdf2(benchmark::State& state) {
  const Bytes password = pattern(16);
  const Bytes salt = pattern(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PBKDF2SHA256::deriveKey(password, salt, 600000, 32));
  }
}
BENCHMARK(BM_Pbkdf2)->Name("PBKDF2SHA256/600000")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChaChaSeal(benchmark::State& state) {
  const Bytes key = pattern(32);
  const Bytes data = pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ChaChaPoly::seal(data, key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChaChaSeal)->Name("ChaChaPoly.seal/bytes")->Arg(1024)->Arg(64 * 1024);

void BM_ChaChaOpen(benchmark::State& state) {
  const Bytes key = pattern(32);
  const Bytes box = ChaChaPoly::seal(pattern(static_cast<std::size_t>(state.range(0))), key);
  for (auto _ : state) benchmark::DoNotOptimize(ChaChaPoly::open(box, key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChaChaOpen)->Name("ChaChaPoly.open/bytes")->Arg(1024)->Arg(64 * 1024);

void BM_X25519PublicKey(benchmark::State& state) {
  const X25519PrivateKey key;
  for (auto _ : state) benchmark::DoNotOptimize(key.publicKey());
}
BENCHMARK(BM_X25519PublicKey)->Name("X25519.publicKey");

void BM_X25519Agreement(benchmark::State& state) {
  const X25519PrivateKey key;
  const Bytes peer = X25519PrivateKey().publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(key.sharedSecret(peer));
}
BENCHMARK(BM_X25519Agreement)->Name("X25519.sharedSecret");

void BM_Ed25519Sign(benchmark::State& state) {
  const Ed25519PrivateKey key;
  const Bytes message = pattern(256);
  for (auto _ : state) benchmark::DoNotOptimize(key.signature(message));
}
BENCHMARK(BM_Ed25519Sign)->Name("Ed25519.sign/256B");

void BM_Ed25519Verify(benchmark::State& state) {
  const Ed25519PrivateKey key;
  const Bytes message = pattern(256);
  const Bytes signature = key.signature(message);
  const Bytes publicKey = key.publicKey();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ed25519PrivateKey::isValidSignature(signature, message, publicKey));
  }
}
BENCHMARK(BM_Ed25519Verify)->Name("Ed25519.verify/256B");

Bytes fromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(static_cast<std::uint8_t>(nibble(p[0]) << 4 | nibble(p[1])));
  }
  return out;
}

void BM_P256Verify(benchmark::State& state) {
  // RFC 6979 A.2.5: the P-256 key and its SHA-256 signature of "sample".
  const Bytes publicKey = fromHex(
      "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  const Bytes signature = fromHex(
      "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
      "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  const Bytes message{'s', 'a', 'm', 'p', 'l', 'e'};
  if (!P256::isValidSignature(signature, message, publicKey)) state.SkipWithError("bad vector");
  for (auto _ : state) {
    benchmark::DoNotOptimize(P256::isValidSignature(signature, message, publicKey));
  }
}
BENCHMARK(BM_P256Verify)->Name("P256.verify");

void BM_MlKemKeygen(benchmark::State& state) {
  const Bytes seed = pattern(64);
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey(seed));
}
BENCHMARK(BM_MlKemKeygen)->Name("MLKEM768.keygen");

void BM_MlKemEncapsulate(benchmark::State& state) {
  const Bytes publicKey = MLKEM768PrivateKey().publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(MLKEM768PrivateKey::encapsulate(publicKey));
}
BENCHMARK(BM_MlKemEncapsulate)->Name("MLKEM768.encapsulate");

void BM_MlKemDecapsulate(benchmark::State& state) {
  const MLKEM768PrivateKey key;
  const Bytes ciphertext = MLKEM768PrivateKey::encapsulate(key.publicKey()).encapsulated;
  for (auto _ : state) benchmark::DoNotOptimize(key.decapsulate(ciphertext));
}
BENCHMARK(BM_MlKemDecapsulate)->Name("MLKEM768.decapsulate");

void BM_XWingKeygen(benchmark::State& state) {
  const Bytes seed = pattern(32);
  for (auto _ : state) benchmark::DoNotOptimize(XWingPrivateKey(seed));
}
BENCHMARK(BM_XWingKeygen)->Name("XWing.keygen");

void BM_XWingEncapsulate(benchmark::State& state) {
  const Bytes publicKey = XWingPrivateKey().publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(XWingPrivateKey::encapsulate(publicKey));
}
BENCHMARK(BM_XWingEncapsulate)->Name("XWing.encapsulate");

void BM_XWingDecapsulate(benchmark::State& state) {
  const XWingPrivateKey key;
  const Bytes ciphertext = XWingPrivateKey::encapsulate(key.publicKey()).encapsulated;
  for (auto _ : state) benchmark::DoNotOptimize(key.decapsulate(ciphertext));
}
BENCHMARK(BM_XWingDecapsulate)->Name("XWing.decapsulate");

void BM_MlDsaKeygen(benchmark::State& state) {
  const Bytes seed = pattern(32);
  for (auto _ : state) benchmark::DoNotOptimize(MLDSA65PrivateKey(seed));
}
BENCHMARK(BM_MlDsaKeygen)->Name("MLDSA65.keygen");

void BM_MlDsaSign(benchmark::State& state) {
  const MLDSA65PrivateKey key;
  const Bytes message = pattern(256);
  for (auto _ : state) benchmark::DoNotOptimize(key.signature(message));
}
BENCHMARK(BM_MlDsaSign)->Name("MLDSA65.sign/256B");

void BM_MlDsaVerify(benchmark::State& state) {
  const MLDSA65PrivateKey key;
  const Bytes message = pattern(256);
  const Bytes signature = key.signature(message);
  const Bytes publicKey = key.publicKey();
  for (auto _ : state) {
    benchmark::DoNotOptimize(MLDSA65PrivateKey::isValidSignature(signature, message, publicKey));
  }
}
BENCHMARK(BM_MlDsaVerify)->Name("MLDSA65.verify/256B");

}  // namespace
}  // namespace ruvo::platform

BENCHMARK_MAIN();
