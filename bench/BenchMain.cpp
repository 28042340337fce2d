/*
 * Hands the run to one child process per benchmark case; in a process that runs cases itself, it
 * sets up the application and storage key before the benchmarks start.
 */
#include "BenchMain.hpp"

#include "BenchProcess.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "model/StorageKey.hpp"
#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::bench {

void drain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace ruvo::bench

int main(int argc, char** argv) {
  // Zero or more is the children's final exit code; -1 means this process runs the benchmarks.
  if (const int code = ruvo::bench::runEachCaseInFreshProcess(argc, argv); code >= 0) return code;
  QCoreApplication app(argc, argv);
  // A fixed key: what the benchmarks seal is thrown away with the process.
  static const ruvo::platform::SymmetricKey key(ruvo::Bytes(32, 0x42));
  ruvo::StorageKey::install([] { return key; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
