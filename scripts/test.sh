#!/usr/bin/env bash
# Builds everything and runs every test: a plain optimised build, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# unit and integration tests under ThreadSanitizer, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDRA_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELDRA_SANITIZE=ON -DKELDRA_WERROR=ON \
  -DKELDRA_BENCH=OFF -DKELDRA_GUI=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j "$jobs" --timeout 900

# Optimised, since the race detector slows every access; the test programs
# show it what libsodium and libargon2 read and write (tests/support/tsan_libs.cc).
# A report fails the test whose process made it: a harness serving a test
# stops at its first one, which the test then sees.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDRA_SANITIZE=thread -DKELDRA_WERROR=ON \
  -DKELDRA_BENCH=OFF -DKELDRA_GUI=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -L 'unit|integration' --output-on-failure -j "$jobs" --timeout 900
bash scripts/fuzz.sh
