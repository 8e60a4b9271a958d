#!/usr/bin/env bash
# Benchmarks a page download saved by the program (save_download's transfer) against curl -o of
# the same URL followed by an fsync of the file, alternating in one run.
#
#   bench/save_download.sh [build folder] [MB] [runs] [target folder]
#
# Prints each pair and the min / median / max of the speed ratios to curl (1.00 is curl's speed).
set -euo pipefail
build=${1:-build}
"$build/bench/bench-save-download" "${2:-200}" "${3:-7}" ${4:+"$4"}
