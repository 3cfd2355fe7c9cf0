#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a fixed budget.
# The run stops at the first finding (a crash, leak, undefined behaviour, a
# failed check or an input running longer than the time-out) and prints the
# input that caused it.
#
#   scripts/fuzz.sh               every target; ZARVIK_FUZZ_TOTAL_SECONDS (default 300)
#                                 split evenly over them, at least 5s each
#   scripts/fuzz.sh sdp dns       only these targets, the same total split over them
#   ZARVIK_FUZZ_SECONDS=600 scripts/fuzz.sh sdp   a fixed budget per target instead
#
# Inputs that reach new code are kept in build/fuzz/corpus/<target>/ (the
# seeds in fuzz/<target>/corpus/ are read, never written); a finding is left
# in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

total=${ZARVIK_FUZZ_TOTAL_SECONDS:-300}
timeout=${ZARVIK_FUZZ_TIMEOUT:-10}
jobs=${ZARVIK_FUZZ_BUILD_JOBS:-$(nproc)}
build=build/fuzz
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarvik-ccache}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/*/; do
    [ -f "$dir/CMakeLists.txt" ] && targets+=("$(basename "$dir")")
  done
fi

if [ -n "${ZARVIK_FUZZ_SECONDS:-}" ]; then
  seconds=$ZARVIK_FUZZ_SECONDS
else
  seconds=$((total / ${#targets[@]}))
  [ "$seconds" -lt 5 ] && seconds=5
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZARVIK_BUILD_FUZZ=ON \
  -DZARVIK_BUILD_TESTS=OFF -DZARVIK_BUILD_BENCH=OFF -DZARVIK_BUILD_JNI_TESTS=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "fuzz/$t/$t.dict" ] && args+=(-dict="fuzz/$t/$t.dict")
  echo "---- fuzz target $t: ${seconds}s"
  status=0
  "$build/fuzzers/$t" "${args[@]}" "$corpus" "fuzz/$t/corpus" >"$findings/log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    echo "FINDING in fuzz target $t (exit status $status):"
    grep -v '^#[0-9]' "$findings/log" | tail -n 60
    for input in "$findings"/*; do
      [ "$input" = "$findings/log" ] && continue
      echo "---- input $input ($(stat -c %s "$input") bytes):"
      od -A d -c "$input" | head -n 80
      echo "---- as Base64:"
      base64 -w 0 "$input" | head -c 8192
      echo
    done
    echo "Reproduce: $build/fuzzers/$t <input>; mend it with a regression test in tests/."
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$findings/log" | tr '\n' ' ' || true
  echo
done
echo "Every fuzz target ran its budget without a finding."
