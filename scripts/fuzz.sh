#!/usr/bin/env bash
# Builds the libFuzzer harnesses under fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over its seed corpus for a bounded
# time, as many at once as there are cores. Fails on any crash, leak, timeout,
# sanitizer report or broken invariant; the input is kept in
# build/fuzz/findings/ and belongs in a unit test of the module it broke.
#
# KELDRA_FUZZ_SECONDS: wall time of the whole run, build included (170).
set -euo pipefail
cd "$(dirname "$0")/.."

budget=${KELDRA_FUZZ_SECONDS:-170}
jobs=$(nproc)
build=build/fuzz

if ! command -v clang++-16 >/dev/null; then
  echo "fuzz: clang++-16 is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDRA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DKELDRA_GUI=OFF -DKELDRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

mapfile -t harnesses < <(cd "$build/fuzz" && ls -- *_fuzz | sed 's/_fuzz$//')
((${#harnesses[@]})) || { echo "fuzz: no harness was built" >&2; exit 1; }

# What is left of the budget, shared out over the rounds of `jobs` harnesses;
# at least 10 s and at most a minute each.
rounds=$(((${#harnesses[@]} + jobs - 1) / jobs))
seconds=$(((budget - SECONDS - 5) / rounds))
((seconds < 10)) && seconds=10
((seconds > 60)) && seconds=60
echo "fuzz: ${#harnesses[@]} harnesses, ${seconds} s each, ${jobs} at once"

findings=$build/findings
mkdir -p "$findings" "$build/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The runtime does not find Debian's versioned symbolizer by itself.
for s in llvm-symbolizer-16 llvm-symbolizer-14 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
    break
  fi
done

run_one() {
  local name=$1 work=$build/work/$1
  mkdir -p "$work"
  # New inputs go to the work folder; the seeds in the repository stay as they are.
  if "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$name-" "$work" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -Eo '^Done [0-9]+ runs' "$build/logs/$name.log" | tail -1)"
  else
    echo "fuzz: $name FAILED; its log ends:"
    tail -n 40 "$build/logs/$name.log"
    return 1
  fi
}

failed=0
running=0
for name in "${harnesses[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done

((failed)) && echo "fuzz: findings kept in $findings" >&2
echo "fuzz: done in ${SECONDS} s"
echo "fuzz: $((${#harnesses[@]} - failed)) passed, ${failed} failed"
((failed == 0))
