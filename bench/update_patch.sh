#!/usr/bin/env bash
# Benchmarks applying an update patch: the updater's patch writer against the same work by the
# standard tools (`zstd -d --long=27 --patch-from`, an fsync of its output, `openssl dgst -sha256`)
# on the same files, in alternating pairs; prints min / median / max of the paired ratios.
#
#   bench/update_patch.sh [build folder] [pairs]
#
# Makes an installed build of 120,000,000 bytes (under 128 MiB, so a window log of 27 covers it)
# from real executables and libraries of this system. Needs zstd and openssl.
set -euo pipefail
build=${1:-build}
runs=${2:-9}
size=120000000
base=$(mktemp "${TMPDIR:-/tmp}/update-base.XXXXXX")
trap 'rm -rf "$base" "$base.bench"' EXIT

find /usr/bin /usr/sbin /usr/lib /usr/libexec -type f -size +100k 2>/dev/null | sort |
  while read -r f; do
    if head -c 4 "$f" 2>/dev/null | grep -q 'ELF'; then echo "$f"; fi
  done |
  xargs cat 2>/dev/null | head -c "$size" >"$base" || true
actual=$(stat -c %s "$base")
if [ "$actual" -ne "$size" ]; then
  echo "only $actual bytes of executables found; need $size" >&2
  exit 1
fi
"$build/bench/bench-update-patch" "$base" "$runs"
