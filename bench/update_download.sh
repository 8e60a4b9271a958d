#!/usr/bin/env bash
# Benchmarks a full-build update download from the loopback HTTPS test feed against curl.
#
#   bench/update_download.sh [build folder] [MiB] [pairs]
#
# The build folder must be configured with -DQORV_TEST_CA_TRUST=ON (the feed's CA is made at run
# time). Prints min / median / max of the paired ratios curl time / our time; above 1.00 is faster than curl.
set -euo pipefail
build=${1:-build}
"$build/bench/bench-update-download" "${2:-128}" "${3:-9}"
