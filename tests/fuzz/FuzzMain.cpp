// libFuzzer entry for one target, chosen at build time by RUVO_FUZZ_TARGET.

#include <cstdlib>
#include <string_view>

#include "fuzz/FuzzTargets.hpp"

namespace {
const ruvo::fuzz::Target& chosen() {
  static const ruvo::fuzz::Target* target = [] {
    for (const auto& t : ruvo::fuzz::targets()) {
      if (t.name == std::string_view(RUVO_FUZZ_TARGET)) return &t;
    }
    std::abort();
  }();
  return *target;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chosen().run(data, size);
  return 0;
}
