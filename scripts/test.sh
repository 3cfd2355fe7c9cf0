#!/usr/bin/env bash
# Builds the library and runs every test: a Release build, then the tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# concurrency tests under ThreadSanitizer, then the fuzz targets for one total
# budget split over them (scripts/fuzz.sh). Each stage's wall time is printed
# at the end.
# Set ZARVIK_SKIP_DEPS=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARVIK_SKIP_DEPS:-0}" != "1" ]; then
  scripts/install-deps.sh
fi
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarvik-ccache}"
export CTEST_OUTPUT_ON_FAILURE=1

configure() {  # dir, extra args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# Each stage's wall time, printed at the end of the run (also when a stage fails).
stage_names=()
stage_starts=()
stage() {
  stage_names+=("$*")
  stage_starts+=("$(date +%s)")
  echo; echo "==== $* ===="
}
print_stage_times() {
  local status=$? end i next
  end=$(date +%s)
  echo
  echo "==== Stage times ===="
  for i in "${!stage_names[@]}"; do
    next=${stage_starts[$((i + 1))]:-$end}
    printf '%6ds  %s\n' $((next - stage_starts[i])) "${stage_names[$i]}"
  done
  [ ${#stage_starts[@]} -gt 0 ] && printf '%6ds  total\n' $((end - stage_starts[0]))
  return $status
}
trap print_stage_times EXIT

stage "Format and house rules"
scripts/check-format.sh
# The shared pieces are the only way, and layers point down
# (scripts/house-rules-allow.txt holds the exceptions).
python3 scripts/check-house-rules.py

stage "Clang build with lock analysis (library)"
# Clang checks the lock annotations (draxel/ThreadAnnotations.h); every
# finding fails the build. Tests and benchmarks are left out.
CC=clang CXX=clang++ configure build/clang -DCMAKE_BUILD_TYPE=Release -DZARVIK_BUILD_TESTS=OFF \
  -DZARVIK_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror"
cmake --build build/clang -j "$jobs"

stage "Clang-tidy (library sources)"
# The profile is .clang-tidy; every finding is an error. The compile database
# is the clang build's.
run-clang-tidy -p build/clang -j "$jobs" -quiet \
  "^$PWD/(?!tests/|bench/|examples/|build/)[^ ]*\\.cpp\$"

stage "Release build and tests"
configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --timeout 600

# The sanitizer builds keep line tables only (-g1): their reports name files
# and lines, and full debug information in every statically linked test
# program takes about 20 GB per build.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan "${sanitizer_flags[@]}" -DZARVIK_SANITIZE=address \
  -DZARVIK_BUILD_BENCH=OFF -DZARVIK_BUILD_JNI_TESTS=OFF
cmake --build build/asan -j "$jobs"
# intercept_tls_get_addr=0: the leak check's walk of the dynamic TLS of
# libraries loaded on first use (dlopen) reads a bogus block (seen with the
# media libraries) and the runtime itself crashes at exit; the check still
# scans the threads' stacks, static TLS and the heap.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" -L unit -LE nosan --timeout 900

stage "ThreadSanitizer (concurrency tests)"
configure build/tsan "${sanitizer_flags[@]}" -DZARVIK_SANITIZE=thread \
  -DZARVIK_BUILD_BENCH=OFF -DZARVIK_BUILD_JNI_TESTS=OFF
# Only the programs of the tests this stage runs.
cmake --build build/tsan -j "$jobs" --target zarvik_tests_concurrency
# ThreadSanitizer needs a narrower address-space randomisation than newer kernels use.
runner=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
  "${runner[@]}" ctest --test-dir build/tsan -j "$jobs" -L concurrency -LE nosan --timeout 900

stage "Fuzzing (${ZARVIK_FUZZ_TOTAL_SECONDS:-300}s split over the targets of fuzz/)"
scripts/fuzz.sh
