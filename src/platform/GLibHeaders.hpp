#pragma once

// GLib's headers for the platform code: GIO names a struct field "signals", which Qt's headers
// define as a keyword, and Qt's may already be in (the precompiled headers come first), so Qt's
// keyword is put aside while GIO and libsecret are read.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")
