#!/bin/sh
# Runs a test program on a private session bus with a Secret Service of its own: a fresh
# gnome-keyring whose login collection is unlocked with a test password. Needs no network and
# nothing from the caller's session; the keyring's files live in a scratch folder.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Set before the bus starts, so that a service the bus activates sees the scratch folder too.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -eu -c '
  # In the foreground of a child of ours, so that it ends with the test and not after it.
  printf "%s" "ruvo-test-password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  trap "kill \$keyring 2>/dev/null || true" EXIT
  # Wait until the daemon owns its name, so the test does not activate a second, locked one.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "gnome-keyring did not start" >&2; exit 1; }
    sleep 0.05
  done
  "$@"
' run-with-keyring "$@"
