// The C interface of the transport bridge, over its process-wide instance.
#include "tor/transports/TransportBridge.hpp"
#include "tor/transports/ruvo_pt.h"

extern "C" {

int32_t ruvo_pt_start(const char* transport, const char* state_dir, const char* key) {
  // Null strings read as empty: an empty key is too short and an empty name unknown.
  return ruvo::TransportBridge::global().start(transport ? transport : "",
                                               state_dir ? state_dir : "", key ? key : "");
}

int32_t ruvo_pt_last_error(char* buffer, int32_t length) {
  return ruvo::TransportBridge::global().lastError(buffer, length);
}

int32_t ruvo_pt_connections(const char* transport) {
  return ruvo::TransportBridge::global().connections(transport ? transport : "");
}

int32_t ruvo_pt_stop(void) {
  ruvo::TransportBridge::global().stop();
  return 0;
}

}  // extern "C"
