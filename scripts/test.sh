#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a normal build (the
# window tests under a virtual display of 1280 x 800, those that depend on the screen's size again
# at 1920 x 1080), then the non-window tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV_TEST_CA_TRUST=ON
cmake --build build -j "$jobs"
ctest --test-dir build -LE window --output-on-failure -j "$jobs"
bash scripts/with-display.sh ctest --test-dir build -L window --output-on-failure -j 1
# The window tests whose expectations follow the screen's size, again on a larger screen, where
# the main window is centred instead of maximised.
screen_tests='^(MainWindow|WindowNavigation|WindowStartup)\.|^FrameworkTest\.AHiddenCentredWindow'
QORV_SCREEN=1920x1080 bash scripts/with-display.sh \
  ctest --test-dir build -L window -R "$screen_tests" --no-tests=error --output-on-failure -j 1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQORV_SANITIZE=ON -DQORV_BUILD_BENCH=OFF -DQORV_TEST_CA_TRUST=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -LE window --output-on-failure -j "$jobs"
