#pragma once

#include <cstdint>
#include <functional>

namespace ruvo {

// The C functions of the Tor component and the transport bridge that the Tor controller calls.
// The controller goes through this table so that its rules can run against fakes.
struct TorFunctions {
  std::function<std::int32_t(const char* stateDir, const char* cacheDir, const char* password)>
      torStart;
  std::function<std::int32_t(const char* lines, const char* transport, std::int32_t port)>
      torSetBridges;
  std::function<std::int32_t()> torProgress;
  std::function<std::int32_t(char* buffer, std::int32_t length)> torLastError;
  std::function<std::int32_t(const char* transport, const char* stateDir, const char* key)> ptStart;
  std::function<std::int32_t(char* buffer, std::int32_t length)> ptLastError;
  // The two stops block until the children have exited; never called on the main thread.
  std::function<std::int32_t()> torStop;
  std::function<std::int32_t()> ptStop;

  // Takes nothing; returns the table of the real ruvo_tor_* and ruvo_pt_* functions.
  static TorFunctions component();
};

}  // namespace ruvo
