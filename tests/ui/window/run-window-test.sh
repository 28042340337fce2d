#!/bin/sh
# Usage: run-window-test.sh PROGRAM [ARGUMENTS...]
# Runs a window test program as a desktop session of its own: an X server (Xvfb, 1280x800) with a
# window manager (openbox, so that focus behaves as on a desktop), a private session bus with its
# own unlocked gnome-keyring, and a scratch home that goes with the program.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/ruvo-window-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
status=0
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  sh -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!; trap "kill $wm 2>/dev/null || true" EXIT; "$@"' \
  run-window-test "$here/../../../tools/ruvo-headless/with-keyring.sh" "$scratch/home" "$@" ||
  status=$?
exit "$status"
