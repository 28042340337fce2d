// Writes each target's seeds into tests/fuzz/corpus/<target>/seed-<n>, the starting corpus for
// libFuzzer runs. Run by hand after a format changes:
//   fuzz_write_seed_corpus [folder [target...]]
// writes every target's seeds, or only the named targets', into the folder (the source tree's
// corpus by default).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.hpp"

int main(int argc, char** argv) {
  const std::filesystem::path root = argc > 1 ? argv[1] : RUVO_SOURCE_DIR "/tests/fuzz/corpus";
  const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  for (const auto& target : ruvo::fuzz::targets()) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), target.name) == chosen.end()) {
      continue;
    }
    const auto folder = root / std::string(target.name);
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const auto& seed : target.seeds()) {
      std::ofstream out(folder / ("seed-" + std::to_string(n++)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()),
                static_cast<std::streamsize>(seed.size()));
    }
    std::cout << target.name << ": " << n << " seeds\n";
  }
  return 0;
}
