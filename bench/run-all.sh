#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every benchmark program in
# alternating rounds, then prints for each case the median over the rounds,
# its spread ((max - min) / median) and the 1-minute load average seen while
# the rounds ran. Each round runs every program once, so a program's own
# cases and baseline cases (registered side by side) are measured within
# seconds of each other in every round; odd rounds go through the programs in
# order, even rounds in reverse. With --against DIR, binaries of the same name
# in DIR (built from another tree) run in the same rounds, alternating first
# and second with ours, and the table shows both.
#
# Rerun one program:     bench/run-all.sh --only property_notify_bench
# Or a few of its cases: bench/run-all.sh --only config_store_bench --filter 'GetValue|Unordered' -r 9
# Or by hand, once:      build/bench-rel/bench/property_notify_bench --benchmark_filter=FireObservers
#
# Options:
#   -r N            rounds (default 5)
#   --only REGEX    programs whose file name matches (default: all *_bench)
#   --filter REGEX  passed as --benchmark_filter to every program
#   --against DIR   also run DIR's programs of the same names ("before")
#   --build DIR     build directory (default build/bench-rel)
#   --no-build      use the build directory as it is
#   --min-time S    --benchmark_min_time per case (default 0.3)
#   --ratio P:A:B   also print, per round, the CPU time of case A over case B of
#                   program P (e.g. 'property_notify_bench:BM_FireObservers/1:BM_StdFunctionSignal/1')
#                   and the median of those ratios: the two cases run seconds apart in
#                   one process, so a round's load cancels out better than in a ratio of
#                   medians. Repeatable.
#   --real-ratio P:A:B  the same with the real (wall-clock) times, for cases whose
#                   work runs on other threads or processes. In both, A and B may
#                   be regular expressions matching several cases of P (e.g. the
#                   rounds a program alternates itself): a round's value is then
#                   the median over the matching cases.
#   --keep DIR      keep each round's JSON output (DIR/ours/<program>.<round>.json,
#                   DIR/before/..., DIR/load) for figures the table does not show
#                   (counters per round)
#   --busy-disk DIR keep a disk writer busy in DIR while the rounds run (dd,
#                   256 MiB written and fsynced, over and over; its file is
#                   removed at the end); DIR on the filesystem the programs
#                   write to (their temporary directories: TMPDIR or /tmp)
#
# Programs named *_benchmark are gtest programs that run their benchmarks
# from a test (the loopback servers are set up by the fixture): they get
# their options through Google Benchmark's environment variables and write
# their JSON to a file, since the test's own output goes to standard output.
# Environment: JOBS (parallel build jobs, default 6), CCACHE_DIR as usual.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
rounds=5
only='.*'
filter=''
against=''
build_dir="$source_dir/build/bench-rel"
build=1
min_time=0.3
ratios=()
real_ratios=()
keep=''
busy_disk=''

while [ $# -gt 0 ]; do
  case "$1" in
    -r) rounds="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    --against) against="$(cd "$2" && pwd)"; shift 2 ;;
    --build) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --min-time) min_time="$2"; shift 2 ;;
    --ratio) ratios+=("$2"); shift 2 ;;
    --real-ratio) real_ratios+=("$2"); shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --busy-disk) busy_disk="$(cd "$2" && pwd)"; shift 2 ;;
    -h|--help) sed -n '2,49p' "$0"; exit 0 ;;
    *) echo "run-all.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

if [ "$build" = 1 ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVIK_BUILD_TESTS=OFF \
        -DZARVIK_BUILD_BENCH=ON >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-6}"
fi

mapfile -t programs < <(find "$build_dir/bench" -type f -perm -u+x \( -name '*_bench' -o -name '*_benchmark' \) | sort |
                        while read -r p; do basename "$p" | grep -Eq -- "$only" && echo "$p"; done || true)
if [ ${#programs[@]} -eq 0 ]; then
  echo "run-all.sh: no benchmark program matches '$only' under $build_dir/bench" >&2
  exit 1
fi

results="$(mktemp -d /tmp/zarvik-bench-XXXXXX)"
busy_pid=''
stop_busy_disk() {
  if [ -n "$busy_pid" ]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    rm -f "$busy_disk/.run-all-busy-disk.$$"
    busy_pid=''
  fi
}
trap 'stop_busy_disk; if [ -n "$keep" ]; then mkdir -p "$keep" && cp -r "$results"/. "$keep"/; fi; rm -rf "$results"' EXIT
: >"$results/load"
if [ -n "$busy_disk" ]; then
  # A subshell of its own (killed by its id at the end): dd rewrites one
  # file and fsyncs it, so the programs' own fsyncs queue behind its writes.
  (
    trap 'kill $dd_pid 2>/dev/null; exit 0' TERM
    while true; do
      dd if=/dev/zero of="$busy_disk/.run-all-busy-disk.$$" bs=1M count=256 conv=fsync status=none &
      dd_pid=$!
      wait $dd_pid
    done
  ) &
  busy_pid=$!
  echo "Busy disk: dd writing $busy_disk/.run-all-busy-disk.$$ (pid $busy_pid)"
fi

# One run of one binary; its JSON lands in $results/<side>/<program>.<round>.json.
run_one() {
  local side="$1" binary="$2" round="$3"
  local name; name="$(basename "$binary")"
  mkdir -p "$results/$side"
  local json="$results/$side/$name.$round.json" err="$results/$side/$name.$round.err"
  local status=0
  if [[ "$name" == *_benchmark ]]; then
    (cd "$(dirname "$binary")" && BENCHMARK_OUT="$json" BENCHMARK_OUT_FORMAT=json BENCHMARK_MIN_TIME="$min_time" \
       BENCHMARK_FILTER="${filter:-.}" "$binary") >"$err" 2>&1 || status=$?
  else
    local args=(--benchmark_format=json "--benchmark_min_time=$min_time")
    [ -n "$filter" ] && args+=("--benchmark_filter=$filter")
    (cd "$(dirname "$binary")" && "$binary" "${args[@]}") >"$json" 2>"$err" || status=$?
  fi
  if [ "$status" != 0 ]; then
    echo "  $side $name failed in round $round (see below)" >&2
    tail -n 3 "$results/$side/$name.$round.err" >&2 || true
  fi
}

echo "Running ${#programs[@]} program(s), $rounds round(s)${against:+, against $against}"
for ((round = 1; round <= rounds; ++round)); do
  ordered=("${programs[@]}")
  if ((round % 2 == 0)); then
    mapfile -t ordered < <(printf '%s\n' "${programs[@]}" | tac)
  fi
  for binary in "${ordered[@]}"; do
    name="$(basename "$binary")"
    other=''
    if [ -n "$against" ]; then
      other="$(find "$against" -type f -perm -u+x -name "$name" | head -n 1)"
    fi
    cut -d' ' -f1 /proc/loadavg >>"$results/load"
    if [ -n "$other" ] && ((round % 2 == 0)); then
      run_one before "$other" "$round"
      run_one ours "$binary" "$round"
    else
      run_one ours "$binary" "$round"
      [ -n "$other" ] && run_one before "$other" "$round"
    fi
  done
  cut -d' ' -f1 /proc/loadavg >>"$results/load"
  echo "  round $round of $rounds done (load $(cut -d' ' -f1 /proc/loadavg))"
done

stop_busy_disk

python3 - "$results" "${#ratios[@]}" ${ratios[@]+"${ratios[@]}"} ${real_ratios[@]+"${real_ratios[@]}"} <<'EOF'
import glob, json, os, re, statistics, sys

results = sys.argv[1]
cpu_count = int(sys.argv[2])
ratio_specs = [("cpu", spec) for spec in sys.argv[3:3 + cpu_count]] + \
              [("real", spec) for spec in sys.argv[3 + cpu_count:]]
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
        "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "label"}

def collect(side):
    cases = {}  # (program, case) -> {"time": [...], counter: [...]}
    order = []
    for path in sorted(glob.glob(os.path.join(results, side, "*.json"))):
        program, round_text = os.path.basename(path).rsplit(".", 2)[:2]
        try:
            with open(path) as f:
                data = json.load(f)
        except (ValueError, OSError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            key = (program, b["name"])
            if key not in cases:
                cases[key] = {"unit": b.get("time_unit", "ns")}
                order.append(key)
            entry = cases[key]
            entry.setdefault("real", []).append(b["real_time"])
            entry.setdefault("cpu", []).append(b["cpu_time"])
            entry.setdefault("cpu_by_round", {})[round_text] = b["cpu_time"]
            entry.setdefault("real_by_round", {})[round_text] = b["real_time"]
            for k, v in b.items():
                if k not in skip and isinstance(v, (int, float)) and not k.endswith("_per_second"):
                    entry.setdefault(k, []).append(v)
    return cases, order

def summary(values):
    m = statistics.median(values)
    spread = (max(values) - min(values)) / m * 100 if m else 0.0
    return m, spread

def fmt(values, unit="", span=False):
    if not values:
        return "-"
    m, spread = summary(values)
    text = f"{m:.4g}{unit} ±{spread:.0f}%"
    return text + f" [{min(values):.4g}..{max(values):.4g}]" if span else text

ours, order = collect("ours")
before, _ = collect("before")
with open(os.path.join(results, "load")) as f:
    loads = [float(x) for x in f.read().split()]

program = None
for key in order:
    if key[0] != program:
        program = key[0]
        print(f"\n== {program}")
        header = f"{'case':60} {'real (median ±spread)':>24} {'cpu':>20}"
        if before:
            header += f" {'before real':>24} {'before cpu':>20}"
        print(header)
    entry = ours[key]
    unit = entry["unit"]
    line = f"{key[1][:60]:60} {fmt(entry['real'], ' ' + unit):>24} {fmt(entry['cpu'], ' ' + unit):>20}"
    if before:
        old = before.get(key, {})
        line += f" {fmt(old.get('real', []), ' ' + unit):>24} {fmt(old.get('cpu', []), ' ' + unit):>20}"
    print(line)
    for counter in sorted(k for k in entry if k not in ("unit", "real", "cpu", "cpu_by_round", "real_by_round")):
        extra = f"    {counter:56} {fmt(entry[counter], span=True):>24}"
        if before:
            extra += f" {'':>20} {fmt(before.get(key, {}).get(counter, []), span=True):>24}"
        print(extra)

def by_round(cases, program, pattern, kind):
    # The case of that name, else the median over the cases the pattern matches.
    exact = cases.get((program, pattern))
    matching = [exact] if exact else [v for (p, n), v in cases.items() if p == program and re.fullmatch(pattern, n)]
    rounds = {}
    for entry in matching:
        for r, value in entry.get(kind + "_by_round", {}).items():
            rounds.setdefault(r, []).append(value)
    return {r: statistics.median(values) for r, values in rounds.items()}

def round_ratios(cases, program, numerator, denominator, kind):
    a = by_round(cases, program, numerator, kind)
    b = by_round(cases, program, denominator, kind)
    return [a[r] / b[r] for r in sorted(a, key=int) if r in b and b[r]]

if ratio_specs:
    print("\n== per-round time ratios (median [min..max] over the rounds)")
    for kind, spec in ratio_specs:
        try:
            program, numerator, denominator = spec.split(":")
        except ValueError:
            print(f"  {spec}: expected PROGRAM:CASE_A:CASE_B")
            continue
        label = "CPU" if kind == "cpu" else "real"
        line = f"  {program}: {numerator} / {denominator} ({label}): {fmt(round_ratios(ours, program, numerator, denominator, kind), 'x', span=True)}"
        if before:
            line += f"; before {fmt(round_ratios(before, program, numerator, denominator, kind), 'x', span=True)}"
        print(line)

if loads:
    print(f"\nLoad average (1 min) during the run: min {min(loads):.2f}, median {statistics.median(loads):.2f}, "
          f"max {max(loads):.2f} on {os.cpu_count()} CPUs")
EOF
