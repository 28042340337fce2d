#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes a transport name ("obfs4" or "snowflake"), a state folder and the transport key (C
// strings); returns the transport's loopback SOCKS5 port, or -1 with the last error set.
int32_t ruvo_pt_start(const char* transport, const char* state_dir, const char* key);
// Takes a buffer and its length; returns the bytes copied (NUL added), or the last error's full
// length when the buffer is null or the length is 0 or less.
int32_t ruvo_pt_last_error(char* buffer, int32_t length);
// Takes a transport name; returns the number of its connections whose bridge dial succeeded.
int32_t ruvo_pt_connections(const char* transport);
// Takes nothing; closes every transport's keyed port and ends its connections and its client.
// Returns 0 once every transport client has exited; a later ruvo_pt_start starts it anew. Blocks:
// never call it from a thread that must stay responsive.
int32_t ruvo_pt_stop(void);

#ifdef __cplusplus
}
#endif
