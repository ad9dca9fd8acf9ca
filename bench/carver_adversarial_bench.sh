#!/usr/bin/env bash
# Times the carver on crafted inputs, the costliest families found for its finding of raw
# blocks, on one thread and on the default number, and prints MB/s per row, the worst row per
# thread count and overall, with the processor named. A row that runs past the time limit is
# stopped and shown as at most the speed it would have had at the limit.
#
# Needs: python3, cmake and ninja (apt-get install python3 cmake ninja-build). Run by hand,
# never as a test:
#   bench/carver_adversarial_bench.sh [--bin DIR] [--sizes "1 4"] [--runs N] [--limit S]
#                                     [--family NAME]... [--work DIR]
#   --bin DIR      where carver is (default: the script's own build, build/bench, made from
#                  this source tree)
#   --sizes LIST   input sizes in MiB (default "1 4")
#   --runs N       timed runs per row, the median kept (default 3)
#   --limit S      seconds a run may take before it is stopped (default 60)
#   --family NAME  only this family of the table below; repeatable
#   --work DIR     where the inputs are cached (default build/bench-work/carver-adversarial)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readonly root
readonly build_jobs=4
readonly mib=$((1024 * 1024))

# The crafted families: name, maker, parameter. "make_adversarial FAMILY" rows come from the
# kit's maker of crafted inputs; "repeat HEX" rows repeat those bytes to the size.
families=(
    "late_fail_3k    late_fail  3072"   # short valid sequences, a bad offset every 3 KB
    "late_fail_12k   late_fail  12288"  # the same, failing 4 times later
    "sync_zero_3k    sync_zero  3072"   # valid heads running into zero runs, then a bad offset
    "under_min1      under_min1 0"      # valid everywhere, output about equal to input
    "ff_runs_64k     ff_runs    65536"  # 0xFF runs, as in an erased flash dump
    "zero_runs_4k    zero_runs  4096"   # zero runs between short pieces of other data
    "no_end_loop     repeat     10410100" # one literal, a match at offset 1: no end anywhere
    "end_everywhere  repeat     8041424344454647480100" # 8 literals, a match: ends everywhere
)

bin_dir=
sizes="1 4"
runs=3
limit=60
only_families=()
work=$root/build/bench-work/carver-adversarial

usage() {
    awk '/^#   bench\/carver_adversarial_bench.sh/, /^#   --work/ { print substr($0, 3) }' "$0" >&2
    exit 1
}
while (($#)); do
    case $1 in
    --bin) bin_dir=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --limit) limit=${2:?}; shift 2 ;;
    --family) only_families+=("${2:?}"); shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $limit =~ ^[1-9][0-9]*$ && $sizes =~ ^[0-9\ ]+$ ]] || usage
chosen() { # chosen NAME LIST...: true when LIST is empty or holds NAME
    local name=$1
    shift
    (($# == 0)) && return 0
    [[ " $* " == *" $name "* ]]
}

for tool in python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "carver_adversarial_bench: needs $tool" >&2; exit 1; }
done

build=$root/build/bench
targets=(make_adversarial)
[[ -n $bin_dir ]] || targets+=(carver)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j "$build_jobs" "${targets[@]}" >/dev/null
bin_dir=$(realpath "${bin_dir:-$build/bin}")
[[ -x $bin_dir/carver ]] || { echo "carver_adversarial_bench: no carver in $bin_dir" >&2; exit 1; }
make_adversarial=$build/bench/make_adversarial

mkdir -p "$work"
work=$(realpath "$work")
results=$work/results-$$.tsv
: >"$results"
trap 'rm -f "$results"' EXIT

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
threads=$(nproc)

# run_row ROW INPUT JOBS: times the carver on INPUT, runs times, and appends the row.
run_row() {
    local row=$1 input=$2 jobs=$3
    echo "timing $row" >&2
    python3 - "$row" "$input" "$bin_dir/carver" "$runs" "$jobs" "$limit" >>"$results" <<'EOF'
import os, statistics, subprocess, sys, time
row, input_, carver, runs, jobs, limit = sys.argv[1:7]
times, streams, stopped = [], "?", False
for _ in range(int(runs)):
    start = time.perf_counter()
    try:
        run = subprocess.run([carver, "--jobs", jobs, input_], stdout=subprocess.PIPE,
                             check=True, timeout=float(limit))
    except subprocess.TimeoutExpired:
        times, stopped = [float(limit)], True
        break
    times.append(time.perf_counter() - start)
    for line in run.stdout.decode().splitlines():
        words = line.split()
        if words[:2] == ["total", "streams"]:
            streams = words[2]
t = statistics.median(times)
size = os.path.getsize(input_)
speed = f"{'< ' if stopped else ''}{size / t / 1e6:.2f}"
print(f"{row}\t{speed}\t{streams}\t{'> ' if stopped else ''}{t * 1000:.1f}")
EOF
}

for size_mib in $sizes; do
    for entry in "${families[@]}"; do
        read -r name family param <<<"$entry"
        chosen "$name" "${only_families[@]}" || continue
        input=$work/$name-${size_mib}M.bin
        if [[ ! -s $input ]]; then
            if [[ $family == repeat ]]; then
                python3 -c 'import sys; u = bytes.fromhex(sys.argv[1]); n = int(sys.argv[2]);
open(sys.argv[3], "wb").write((u * (n // len(u) + 1))[:n])' "$param" $((size_mib * mib)) "$input"
            else
                "$make_adversarial" "$family" $((size_mib * mib)) "$input" "$param" >/dev/null
            fi
        fi
        run_row "$name · ${size_mib} MiB · 1 thread" "$input" 1
        run_row "$name · ${size_mib} MiB · $threads threads" "$input" "$threads"
    done
done

echo
echo "carver: $bin_dir; processor: ${cpu:-unknown}; median of $runs runs per row;" \
    "runs stopped after $limit s"
echo
echo "| family · size · threads | MB/s | streams | median (ms) |"
echo "|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$results"
echo
echo "Worst row per thread count:"
python3 - "$results" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
speed = lambda r: float(r[1].lstrip("< "))
worst = {}
for row in rows:
    threads = row[0].rsplit(" · ", 1)[1]
    if threads not in worst or speed(row) < speed(worst[threads]):
        worst[threads] = row
for threads, row in worst.items():
    print(f"  {threads}: {row[1]} MB/s ({row[0]})")
if rows:
    row = min(rows, key=speed)
    print(f"Worst row: {row[1]} MB/s ({row[0]})")
EOF
