#include <openssl/crypto.h>

namespace {

// OpenSSL's own cleanup at exit frees its global state and the exiting thread's, while network
// threads that Qt does not join (its HTTP client's) may still be ending: their thread-exit
// cleanup then finds the shared state gone and leaves their random generators and error queues
// behind, which the leak checker reports at random under load. Without that cleanup every thread
// frees its own state as it ends, and what is left at the exit stays reachable. Made before
// anything else starts OpenSSL, since only the first initialisation decides it.
[[maybe_unused]] const bool noCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace
