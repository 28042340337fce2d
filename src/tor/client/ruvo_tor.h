#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes the state folder, the cache folder and the proxy password (C strings); opens the local
// SOCKS5 port on the first success and launches the Tor client. Returns the port at once, or -1
// (null argument), -2 (port not opened), -3 (port unreadable), -4 (password under 16 bytes).
int32_t ruvo_tor_start(const char* state_dir, const char* cache_dir, const char* password);
// Takes bridge lines separated by "\n", the transport name and the transport bridge's port;
// stores them and relaunches a started client. Returns 0, or -1.
int32_t ruvo_tor_set_bridges(const char* lines, const char* transport, int32_t port);
// Takes nothing; returns 0 to 99 while bootstrapping, 100 when ready, -1 after a failure.
int32_t ruvo_tor_progress(void);
// Takes a buffer and its length; returns the bytes copied (NUL added), or the last error's full
// length when the buffer is null or the length is 0 or less.
int32_t ruvo_tor_last_error(char* buffer, int32_t length);
// Takes nothing; ends the Tor client and closes the local SOCKS5 port, forgetting the folders and
// the bridges. Returns 0 once the tor child has exited; a later ruvo_tor_start opens a port and
// launches anew. Blocks: never call it from a thread that must stay responsive.
int32_t ruvo_tor_stop(void);

#ifdef __cplusplus
}
#endif
