#!/usr/bin/env bash
# Soak of late answers (bench/late_answer_soak.cpp): rounds of save dialogs held open past WebKit's
# idle release of its script context with a byte answer waiting, cancelled one by one, a cut-off
# download and quick calls, ended by SIGTERM. With --valgrind it runs under Valgrind's memory
# checker and fails on any freed memory that WebKit touches (tests/window/under_valgrind.sh).
# Needs a display: runs under the virtual display of the window tests, with a home of its own.
#
#   bash bench/late_answer_soak.sh [--valgrind] [build folder] [rounds] [dialogs] [hold seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
wrap=()
if [ "${1:-}" = --valgrind ]; then
  wrap=(bash tests/window/under_valgrind.sh)
  shift
fi
build=${1:-build}
shift || true
root=$(mktemp -d /tmp/qorv-soak-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config"
HOME=$root/home XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache XDG_CONFIG_HOME=$root/config \
  bash scripts/with-display.sh "${wrap[@]}" "$build/bench/bench-late-answer-soak" "$@"
