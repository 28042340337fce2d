#!/bin/sh
# Runs a test program on a private session bus with a Secret Service of its own (the headless
# driver's wrapper) in a scratch home that goes with the program. Needs no network and nothing
# from the caller's session.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$here/../../tools/ruvo-headless/with-keyring.sh" "$scratch/home" "$@"
