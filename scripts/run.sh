#!/usr/bin/env bash
# Installs what is missing, builds Quorvane and runs it with the embedded default server.
# Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorvane
exec build/src/quorvane "$@"
