#!/usr/bin/env bash
# Spawning a small program and reading its first line, platform::spawn against fork + execve,
# from a process with a large touched mapping.
#
#   bench/process_spawn.sh [build folder] [MiB mapped] [runs]
set -euo pipefail
build=${1:-build}
"$build/bench/bench-process-spawn" "${2:-1024}" "${3:-200}"
