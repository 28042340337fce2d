// Sealing and opening a 25 MiB file against raw ChaCha20-Poly1305 over the same bytes in 64 KiB
// blocks, measured in the same run. Counters:
//   vsRaw         the operation's throughput as a fraction of the raw AEAD's (target >= 0.8)
//   vsRawAndName  sealing only: its throughput as a fraction of the raw AEAD followed by the
//                 SHA-256 of the sealed bytes, the name every sealed file needs and the raw AEAD
//                 does not compute
//   peakVsFile    the most memory held during the operation, input included, over the file size
//                 (target <= 3)
// Times are the process's CPU time: the operations run on one thread, and a busy machine then
// stretches neither side of a ratio.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>

#include "files/FileCrypto.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace {

// Heap use, counted by the global allocator below, so the peak of one operation can be read.
std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};

void noteAllocation(std::int64_t size) {
  const std::int64_t now = heapInUse.fetch_add(size) + size;
  std::int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  // A header in front of each block keeps its size for the matching delete.
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  noteAllocation(static_cast<std::int64_t>(size));
  return static_cast<char*>(block) + 16;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  heapInUse.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)));
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace ruvo {
namespace {

constexpr std::size_t fileSize = 26'214'400;  // the largest file a message may carry
constexpr std::size_t block = 65'536;

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return out;
}

const platform::SymmetricKey& benchKey() {
  static const platform::SymmetricKey key(Bytes(32, 0x42));
  return key;
}

double cpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Work>
double secondsPerRun(Work work, int runs) {
  const double start = cpuSeconds();
  for (int i = 0; i < runs; ++i) work();
  return (cpuSeconds() - start) / runs;
}

// The raw AEAD over fileSize bytes in 64 KiB blocks, seconds per pass.
double rawSealSeconds(const Bytes& data) {
  return secondsPerRun(
      [&] {
        for (std::size_t offset = 0; offset < data.size(); offset += block) {
          const auto nonce = FileCrypto::chunkNonce(offset / block);
          benchmark::DoNotOptimize(platform::ChaChaPoly::seal(
              ByteView(data).subspan(offset, block), benchKey().bytes(), nonce,
              FileCrypto::chunkAAD(false)));
        }
      },
      3);
}

double rawOpenSeconds(const std::vector<Bytes>& boxes) {
  return secondsPerRun(
      [&] {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
          benchmark::DoNotOptimize(platform::ChaChaPoly::open(
              boxes[i], benchKey().bytes(), FileCrypto::chunkAAD(i + 1 == boxes.size())));
        }
      },
      3);
}

void BM_RawChaChaPoly(benchmark::State& state) {
  const Bytes data = pattern(fileSize);
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < data.size(); offset += block) {
      benchmark::DoNotOptimize(platform::ChaChaPoly::seal(ByteView(data).subspan(offset, block),
                                                          benchKey().bytes(),
                                                          FileCrypto::chunkNonce(0),
                                                          FileCrypto::chunkAAD(false)));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fileSize));
}
BENCHMARK(BM_RawChaChaPoly)->Name("raw ChaChaPoly.seal 64KiB blocks/25MiB")
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Runs `operation` per iteration, then compares its time with `rawSeconds` measured just before.
// Returns the operation's CPU seconds per run.
template <typename Operation>
double measure(benchmark::State& state, const Bytes& input, double rawSeconds,
               Operation operation) {
  std::int64_t peak = 0;
  const double start = cpuSeconds();
  for (auto _ : state) {
    const std::int64_t before = heapInUse.load();
    heapPeak.store(before);
    benchmark::DoNotOptimize(operation());
    peak = std::max(peak, heapPeak.load() - before);
  }
  const double seconds = (cpuSeconds() - start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fileSize));
  state.counters["vsRaw"] = rawSeconds / seconds;
  state.counters["peakVsFile"] =
      static_cast<double>(peak + static_cast<std::int64_t>(input.size())) /
      static_cast<double>(fileSize);
  return seconds;
}

void BM_Seal(benchmark::State& state) {
  const Bytes data = pattern(fileSize);
  const double raw = rawSealSeconds(data);
  const Bytes sealed = FileCrypto::seal(data, benchKey()).bytes;
  const double name =
      secondsPerRun([&] { benchmark::DoNotOptimize(platform::SHA256::hash(sealed)); }, 3);
  const double seconds =
      measure(state, data, raw, [&] { return FileCrypto::seal(data, benchKey()); });
  state.counters["vsRawAndName"] = (raw + name) / seconds;
}
BENCHMARK(BM_Seal)->Name("FileCrypto.seal/25MiB")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  const Bytes data = pattern(fileSize);
  const Bytes sealed = FileCrypto::seal(data, benchKey()).bytes;
  std::vector<Bytes> boxes;
  for (std::size_t offset = 0; offset < sealed.size(); offset += FileCrypto::sealedChunkSize) {
    const auto nonce = FileCrypto::chunkNonce(offset / FileCrypto::sealedChunkSize);
    Bytes box(nonce.begin(), nonce.end());
    box.insert(box.end(), sealed.begin() + static_cast<std::ptrdiff_t>(offset),
               sealed.begin() + static_cast<std::ptrdiff_t>(
                                    std::min(offset + FileCrypto::sealedChunkSize, sealed.size())));
    boxes.push_back(std::move(box));
  }
  const double raw = rawOpenSeconds(boxes);
  boxes.clear();
  measure(state, sealed, raw, [&] {
    return FileCrypto::open(sealed, benchKey(), static_cast<std::int64_t>(fileSize));
  });
}
BENCHMARK(BM_Open)->Name("FileCrypto.open/25MiB")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_SHA256(benchmark::State& state) {
  const Bytes data = pattern(fileSize);
  for (auto _ : state) benchmark::DoNotOptimize(platform::SHA256::hash(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fileSize));
}
BENCHMARK(BM_SHA256)->Name("SHA256 of the sealed bytes/25MiB")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo

BENCHMARK_MAIN();
