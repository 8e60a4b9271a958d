#!/usr/bin/env bash
# Page-command round trip of the web-view bridge (median over 1,000 calls; target < 0.5 ms).
# Needs a display: runs under the virtual display of the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/with-display.sh "$build/bench/bench-framework-ipc"
