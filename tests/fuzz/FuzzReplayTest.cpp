// Replays every fuzz target's checked-in corpus (old crashers stay regressions) and a seeded batch
// of mutations of valid inputs, so the parsers' refusal paths run in every test run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "fuzz/FuzzTargets.hpp"

namespace ruvo::fuzz {
namespace {

std::vector<Bytes> corpusOf(std::string_view target) {
  std::vector<Bytes> inputs;
  const std::filesystem::path folder =
      std::filesystem::path(RUVO_SOURCE_DIR) / "tests/fuzz/corpus" / std::string(target);
  if (!std::filesystem::is_directory(folder)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// One random edit of the kinds that break length fields and framing: flip a bit, overwrite a byte
// with a boundary value, cut, insert, or repeat a slice.
Bytes mutate(Bytes input, std::mt19937_64& random) {
  auto pick = [&](std::size_t bound) {
    return bound == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  const std::uint8_t boundaries[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '"', '\\', '{', '['};
  const std::size_t edits = 1 + pick(4);
  for (std::size_t n = 0; n < edits; ++n) {
    switch (pick(5)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        if (!input.empty()) input[pick(input.size())] = boundaries[pick(std::size(boundaries))];
        break;
      case 2: input.resize(pick(input.size() + 1)); break;
      case 3:
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                     static_cast<std::uint8_t>(pick(256)));
        break;
      default:
        if (!input.empty()) {
          const std::size_t from = pick(input.size());
          const std::size_t length = 1 + pick(std::min<std::size_t>(64, input.size() - from));
          const Bytes slice(input.begin() + static_cast<std::ptrdiff_t>(from),
                            input.begin() + static_cast<std::ptrdiff_t>(from + length));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                       slice.begin(), slice.end());
        }
        break;
    }
  }
  return input;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, CorpusAndMutationsOfValidInputsAreRefusedCleanly) {
  const Target& target = GetParam();
  const std::vector<Bytes> corpus = corpusOf(target.name);
  // Every target starts its libFuzzer runs from a checked-in corpus (fuzz_write_seed_corpus).
  ASSERT_FALSE(corpus.empty()) << "no corpus in tests/fuzz/corpus/" << target.name;
  for (const Bytes& input : corpus) target.run(input.data(), input.size());

  const std::vector<Bytes> seeds = target.seeds();
  ASSERT_FALSE(seeds.empty());
  std::mt19937_64 random(0x5eed);
  for (const Bytes& seed : seeds) {
    target.run(seed.data(), seed.size());
    for (int round = 0; round < 400; ++round) {
      const Bytes input = mutate(seed, random);
      target.run(input.data(), input.size());
    }
  }
  target.run(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Parsers, FuzzReplay, ::testing::ValuesIn(targets().begin(), targets().end()),
                         [](const ::testing::TestParamInfo<Target>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ruvo::fuzz
