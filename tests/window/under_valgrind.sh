#!/usr/bin/env bash
# Runs a program (one window test, or a soak of bench/) under Valgrind's memory checker and fails
# when the program fails or when WebKit or its script engine read, wrote or freed memory that was
# not theirs: a use after free there shows in no normal run until it crashes. WebKit's own
# allocator is told to use the system one (Malloc=1), so that the checker sees the engine's
# strings; the web process runs outside the checker.
# Usage: under_valgrind.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is missing: scripts/install-deps.sh installs it" >&2
  exit 1
fi
log=$(mktemp /tmp/qorv-valgrind-XXXXXX.log)
trap 'rm -f "$log"' EXIT
Malloc=1 JSC_useJIT=0 valgrind --tool=memcheck --trace-children=no --num-callers=40 --log-file="$log" \
  "$@"
status=$?
# Each error is a block of lines that starts with "Invalid ..." and ends with an empty one. Only
# freed memory counts: the C library's optimised string functions read past the end of blocks
# that are still live, which the checker reports too.
errors=$(awk '
  / Invalid (read|write|free)/ { block = $0 "\n"; inside = 1; next }
  inside && /^==[0-9]+== *$/ { if (block ~ /libjavascriptcoregtk|libwebkit2gtk/ && block ~ /free'"'"'d|Invalid free/) { print block; n++ } inside = 0; next }
  inside { block = block $0 "\n" }
  END { exit n > 0 ? 3 : 0 }' "$log")
found=$?
if [ "$found" -ne 0 ]; then
  echo "WebKit used memory that was not its own:" >&2
  echo "$errors" | head -200 >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$1 failed under valgrind (exit $status); the log's end:" >&2
  tail -50 "$log" >&2
fi
exit "$status"
