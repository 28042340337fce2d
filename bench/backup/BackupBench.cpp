// Making and restoring the backup of an installation with 100,000 messages in 200 chats and
// 200 MiB of files, each case in a process of its own, beside the yardstick measured in the same
// process: ChaCha20-Poly1305 over the same number of bytes in 64 KiB chunks plus their SHA-256,
// the work a backup cannot avoid. Counters:
//   vsRawWall / vsRawCPU  the operation's throughput as a fraction of the yardstick's (goal
//                         >= 0.5), by wall time (disk included) and by the process's CPU time
//   MiB_s / rawMiB_s      the operation's and the yardstick's throughput in MiB of archive per
//                         wall second
//   peakRSS_MiB           the process's peak resident memory, the operation included and the
//                         yardstick not yet run (goal < 100 whatever the size)
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BenchProcess.hpp"
#include "LargeStore.hpp"
#include "backup/BackupOperations.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultServices.hpp"

namespace {

using namespace ruvo;
namespace fs = std::filesystem;

constexpr std::size_t fileCount = 8;
constexpr std::size_t fileBytes = 25 * 1024 * 1024;  // 8 files of the largest size: 200 MiB
constexpr std::size_t chunk = 65536;

const platform::SymmetricKey& vaultKey() {
  static const platform::SymmetricKey key(Bytes(32, 0x42));
  return key;
}

const RecoveryCode& code() {
  static const RecoveryCode fixed(Bytes(16, 0x24));
  return fixed;
}

// The installation, written once per process by a child, so that the records made for writing
// do not count towards the peak memory of the case.
Backup::Contents installation(const fs::path& root) {
  Backup::Contents contents{vaultKey(), Bytes(200, 1), root / "Store", root / "Files", "1.0 (1)"};
  if (fs::exists(contents.storeFolder)) return contents;
  const bool written = bench::runInChild([&] {
    std::vector<ContactRecord> contacts;
    std::uint32_t serial = 0;
    for (std::size_t i = 0; i < 200; ++i) contacts.push_back(bench::contactRecord(500, serial));
    EncryptedStore::writeAll(contacts, {}, StatePayload{}, contents.storeFolder,
                             deriveStoreKey(vaultKey()));
    fs::create_directories(contents.filesFolder);
    Bytes piece(chunk);
    for (std::size_t n = 0; n < fileCount; ++n) {
      std::ofstream out(
          contents.filesFolder /
              (QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".blob"),
          std::ios::binary);
      for (std::size_t offset = 0; offset < fileBytes; offset += chunk) {
        for (std::size_t i = 0; i < chunk; ++i)
          piece[i] = static_cast<std::uint8_t>(i * 131 + offset + n);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(chunk));
      }
    }
  });
  if (!written) {
    std::fprintf(stderr, "could not write the installation\n");
    std::exit(1);
  }
  return contents;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Work>
Timing timed(Work work) {
  const double cpuBefore = bench::processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          bench::processCpuSeconds() - cpuBefore};
}

// The yardstick: the AEAD over `bytes` bytes in 64 KiB chunks and their SHA-256, from one buffer.
Timing rawSealAndHash(std::uint64_t bytes) {
  Bytes plain(chunk, 7);
  Bytes sealed(chunk + platform::ChaChaPoly::tagByteCount);
  const Bytes aad(34, 1);
  return timed([&] {
    platform::SHA256::Hasher hasher;
    std::uint64_t index = 0;
    for (std::uint64_t done = 0; done < bytes; done += chunk, ++index) {
      const auto nonce = Backup::chunkNonce(index);
      platform::ChaChaPoly::sealInto(plain, vaultKey().bytes(), nonce, aad, sealed);
      hasher.update(plain);
    }
    benchmark::DoNotOptimize(hasher.finish());
  });
}

void report(benchmark::State& state, const Timing& operation, std::uint64_t bytes) {
  state.counters["peakRSS_MiB"] = bench::peakResidentMiB();
  const Timing raw = rawSealAndHash(bytes);
  state.counters["vsRawWall"] = raw.wall / operation.wall;
  state.counters["vsRawCPU"] = raw.cpu / operation.cpu;
  state.counters["MiB_s"] = static_cast<double>(bytes) / (1024.0 * 1024.0) / operation.wall;
  state.counters["rawMiB_s"] = static_cast<double>(bytes) / (1024.0 * 1024.0) / raw.wall;
  state.counters["archive_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The system's file calls, with the time the syncs take: the disk's share of making an archive.
class TimedSyncs final : public Backup::FileSystem {
 public:
  void syncFile(const Backup::FileDescriptor& file) override {
    seconds += timed([&] { FileSystem::syncFile(file); }).wall;
  }
  void syncFolder(const fs::path& folder) override {
    seconds += timed([&] { FileSystem::syncFolder(folder); }).wall;
  }
  double seconds = 0;
};

void BM_MakeAndVerify(benchmark::State& state) {
  static QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const Backup::Contents contents = installation(root);
  const fs::path archive = root / "backup.ruvobackup";
  TimedSyncs syncs;
  Timing making;
  Timing checking;
  for (auto _ : state) {
    Backup::Digests digests;
    making = timed([&] { digests = Backup::make(contents, code(), archive, {}, syncs); });
    checking = timed([&] { Backup::verify(archive, code(), digests); });
  }
  const std::uint64_t bytes = fs::file_size(archive);
  report(state, making, bytes);
  const Timing raw = rawSealAndHash(bytes);
  state.counters["verifyVsRawWall"] = raw.wall / checking.wall;
  state.counters["verifyVsRawCPU"] = raw.cpu / checking.cpu;
  state.counters["make_s"] = making.wall;
  state.counters["makeSyncs_s"] = syncs.seconds;
  state.counters["verify_s"] = checking.wall;
}
BENCHMARK(BM_MakeAndVerify)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Restore(benchmark::State& state) {
  static QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path archive = root / "backup.ruvobackup";
  // The archive is made by a child, so that making it does not count towards this peak.
  if (!bench::runInChild([&] { (void)Backup::make(installation(root), code(), archive, {}); })) {
    state.SkipWithError("could not make the archive");
    return;
  }
  Timing restoring;
  for (auto _ : state) {
    restoring = timed(
        [&] { benchmark::DoNotOptimize(Backup::restore(archive, code(), root / ".restore", {})); });
  }
  report(state, restoring, fs::file_size(archive));
  state.counters["restore_s"] = restoring.wall;
  // The proof that the staged store opens decodes every record of the store: the part of the
  // restore that is not streaming the archive. It runs beside the streaming of the files, so on
  // a machine with cores to spare it adds little to the restore's wall time.
  const Timing proof =
      timed([&] { Backup::proveStoreOpens(root / ".restore" / "Store", vaultKey()); });
  state.counters["storeProofCPU_s"] = proof.cpu;
  state.counters["vsRawCPUBesideProof"] =
      rawSealAndHash(fs::file_size(archive)).cpu / (restoring.cpu - proof.cpu);
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const int code = bench::runEachCaseInFreshProcess(argc, argv); code >= 0) return code;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
