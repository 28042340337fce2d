// The C interface of the Tor component, over its process-wide instance.
#include "tor/client/TorComponent.hpp"
#include "tor/client/ruvo_tor.h"

extern "C" {

int32_t ruvo_tor_start(const char* state_dir, const char* cache_dir, const char* password) {
  return ruvo::TorComponent::global().start(state_dir, cache_dir, password);
}

int32_t ruvo_tor_set_bridges(const char* lines, const char* transport, int32_t port) {
  return ruvo::TorComponent::global().setBridges(lines, transport, port);
}

int32_t ruvo_tor_progress(void) { return ruvo::TorComponent::global().progress(); }

int32_t ruvo_tor_last_error(char* buffer, int32_t length) {
  return ruvo::TorComponent::global().lastError(buffer, length);
}

int32_t ruvo_tor_stop(void) {
  ruvo::TorComponent::global().stop();
  return 0;
}

}  // extern "C"
