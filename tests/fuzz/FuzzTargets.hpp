#pragma once

// One entry point per parser of outside input. The same functions serve libFuzzer (one binary per
// target, built with clang when RUVO_FUZZ is on) and the normal test run, which replays the checked-in
// corpus and a seeded batch of mutations so that every old crasher stays a regression test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo::fuzz {

struct Target {
  std::string_view name;
  // Parses the input; returns normally or throws only the parser's own documented errors, which
  // the target catches. Anything else (a crash, a sanitizer report, another exception) is a bug.
  void (*run)(const std::uint8_t* data, std::size_t size);
  // Valid inputs to start from, made fresh by the code that produces them.
  std::vector<Bytes> (*seeds)();
};

std::span<const Target> targets();

}  // namespace ruvo::fuzz
