// The fixture suite of ruvo-selftest-host's window test, disabled unless the run asks for
// disabled tests: one test passes, one fails on purpose (the window turns its bar red), and Tor
// goes through its phases into the activity log.
#include <gtest/gtest.h>

#include "tor/service/TorService.hpp"

namespace ruvo {
namespace {

TEST(DISABLED_HostFixture, Passes) { SUCCEED(); }

TEST(DISABLED_HostFixture, FailsOnPurpose) {
  ADD_FAILURE() << "This test fails on purpose: the window shows it in red.";
}

TEST(DISABLED_HostFixture, TorGoesThroughItsPhases) {
  using State = TorService::State;
  for (int percent : {0, 45, 100}) {
    TorService::noteToActivityLog(State::starting(percent), TorBridges::Route::obfs4);
  }
  TorService::noteToActivityLog(State::ready(9050), TorBridges::Route::obfs4);
}

}  // namespace
}  // namespace ruvo
