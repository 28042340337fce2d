#!/bin/sh
# Runs a test program on a private session bus of its own, with nothing from the caller's
# session; the suite uses that bus in place of the system bus.
set -eu
exec dbus-run-session -- "$@"
