#!/usr/bin/env bash
# Benchmarks the server copy's unpack and verify against zstd -d, a plain decode into memory and
# openssl dgst, in alternating pairs; prints min / median / max of the paired ratios.
#
#   bench/server_unpack.sh [build folder] [pairs]
#
# Makes a payload of 180,669,416 bytes from real executables and libraries of this system (the
# size of the real server executable), then runs bench-server-unpack on it. Needs zstd and openssl.
set -euo pipefail
build=${1:-build}
runs=${2:-9}
size=180669416
payload=$(mktemp "${TMPDIR:-/tmp}/server-payload.XXXXXX")
trap 'rm -f "$payload"' EXIT

# Real machine code, as the server is: the largest ELF files first, then whatever fills the rest.
find /usr/bin /usr/sbin /usr/lib /usr/libexec -type f -size +100k 2>/dev/null | sort |
  while read -r f; do
    if head -c 4 "$f" 2>/dev/null | grep -q 'ELF'; then echo "$f"; fi
  done |
  xargs cat 2>/dev/null | head -c "$size" >"$payload" || true
actual=$(stat -c %s "$payload")
if [ "$actual" -ne "$size" ]; then
  echo "only $actual bytes of executables found; need $size" >&2
  exit 1
fi
"$build/bench/bench-server-unpack" "$payload" "$runs"
