#!/bin/sh
# Usage: with-keyring.sh HOME PROGRAM [ARGUMENTS...]
# Runs a program on a private session bus with a Secret Service of its own: a gnome-keyring whose
# login collection lives under HOME and is unlocked with a test password. HOME is kept, so a
# program started again on the same HOME finds the keys it stored before. Nothing of the
# caller's session is used; every HOME gets its own bus and keyring.
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 HOME PROGRAM [ARGUMENTS...]" >&2; exit 2; }
mkdir -p "$1"
home=$(cd "$1" && pwd)
shift
# Set before the bus starts, so that a service the bus activates sees the same folders.
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/.run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -eu -c '
  # Standard input belongs to the program: the daemon reads its password from a pipe of its own.
  printf "%s" "ruvo-headless-password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  trap "kill \$keyring 2>/dev/null || true" EXIT
  # Wait until the daemon owns its name, so the program does not activate a second, locked one.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "gnome-keyring did not start" >&2; exit 1; }
    sleep 0.05
  done
  "$@"
' with-keyring "$@"
