#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs it with the embedded default server.
# Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A build of its own, without tests: the program a user runs is never a test build.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_BUILD_TESTS=OFF -DQORV_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target quorvane
# Started as a new process, not exec'd, so its start-up timings count from its own start.
build-run/src/quorvane "$@"
