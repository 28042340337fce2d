#!/bin/sh
# The backup file type as installed: into a fresh prefix, the desktop's own content-type lookup
# (as file managers do it) names a *.ruvobackup file application/x-ruvo-backup.
# Usage: backup-file-type.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
test -f "$prefix/share/mime/packages/org.ruvo.Ruvo.xml"
test -f "$prefix/share/mime/mime.cache"
backup="$prefix/Ruvo Backup 2026-01-01.ruvobackup"
# Some bytes: an empty file has a type of its own.
head -c 64 /dev/urandom > "$backup"
type=$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS=/usr/share \
  gio info -a standard::content-type "$backup" | sed -n 's/^ *standard::content-type: //p')
if [ "$type" != application/x-ruvo-backup ]; then
  echo "backup-file-type: $backup has the type '$type'" >&2
  exit 1
fi
