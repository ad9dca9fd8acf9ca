#!/usr/bin/env bash
# Times the extractor on crafted inputs, the costliest families found for its scan, at the
# default parameters and at the settings that make trials costlier, and prints MB/s per row,
# the worst row per setting and overall, with the processor named.
#
# Needs: python3, cmake and ninja (apt-get install python3 cmake ninja-build). Run by hand,
# never as a test:
#   bench/adversarial_bench.sh [--bin DIR] [--sizes "4 16 64"] [--runs N] [--family NAME]...
#                              [--setting NAME]... [--work DIR] [--check]
#   --bin DIR      where extractor (and, for --check, joiner) are (default: the script's own
#                  build, build/bench, made from this source tree)
#   --sizes LIST   input sizes in MiB (default "4 16 64")
#   --runs N       timed runs per row, the median kept (default 3)
#   --family NAME  only this family of the table below; repeatable
#   --setting NAME only this setting of the table below; repeatable
#   --work DIR     where the inputs are cached and the outputs written (default
#                  build/bench-work/adversarial)
#   --check        also join each row's split set and compare it with the input
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readonly root
readonly build_jobs=4
readonly mib=$((1024 * 1024))

# The crafted families: name, make_adversarial family, its parameter. Each aims at one cost.
families=(
    "late_fail_3k    late_fail  3072"   # trials on short valid sequences failing every 3 KB
    "late_fail_12k   late_fail  12288"  # the same, failing 4 times later
    "sync_zero_3k    sync_zero  3072"   # valid heads running into zero runs, then a bad offset
    "sync_zero_24k   sync_zero  24576"  # the same over longer runs
    "under_min1      under_min1 0"      # valid everywhere: each trial fills its output
    "ff_runs_64k     ff_runs    65536"  # 0xFF runs, as in an erased flash dump
    "ff_runs_4m      ff_runs    4194304" # 0xFF runs longer than the look-ahead
    "zero_runs_4k    zero_runs  4096"   # zero runs between short pieces of other data
    "zero_runs_256   zero_runs  256"    # short zero runs
    "ff_edge_minus   ff_edge    -4096"  # 0xFF runs ending just inside the look-ahead
    "ff_edge_exact   ff_edge    0"      # ... exactly at its end
    "ff_edge_plus    ff_edge    4096"   # ... just beyond it
)
# The settings: name and the optional arguments after INPUT PLAIN INDEX (PREFIX first).
settings=(
    "default        @"
    "entropy0       @ 99999 4096 10 0"
    "min1_131072    @ 99999 131072 10"
    "e0_min1_131072 @ 99999 131072 10 0"
    "min1_262144    @ 99999 262144 10"  # no trial can be accepted
    "e0_min1_262144 @ 99999 262144 10 0"
)

bin_dir=
sizes="4 16 64"
runs=3
only_families=()
only_settings=()
work=$root/build/bench-work/adversarial
check=0

usage() {
    awk '/^#   bench\/adversarial_bench.sh/, /^#   --check/ { print substr($0, 3) }' "$0" >&2
    exit 1
}
while (($#)); do
    case $1 in
    --bin) bin_dir=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --family) only_families+=("${2:?}"); shift 2 ;;
    --setting) only_settings+=("${2:?}"); shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --check) check=1; shift ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $sizes =~ ^[0-9\ ]+$ ]] || usage
chosen() { # chosen NAME LIST...: true when LIST is empty or holds NAME
    local name=$1
    shift
    (($# == 0)) && return 0
    [[ " $* " == *" $name "* ]]
}

for tool in python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "adversarial_bench: needs $tool" >&2; exit 1; }
done

build=$root/build/bench
targets=(make_adversarial)
[[ -n $bin_dir ]] || targets+=(extractor joiner)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j "$build_jobs" "${targets[@]}" >/dev/null
bin_dir=$(realpath "${bin_dir:-$build/bin}")
[[ -x $bin_dir/extractor ]] || { echo "adversarial_bench: no extractor in $bin_dir" >&2; exit 1; }
make_adversarial=$build/bench/make_adversarial

mkdir -p "$work/inputs" "$work/out"
work=$(realpath "$work")
results=$work/results-$$.tsv
: >"$results"
trap 'rm -f "$results"' EXIT

# The processor, and the widest vector form the scan can choose on it.
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
form=portable
if grep -qw avx512vbmi /proc/cpuinfo 2>/dev/null && grep -qw avx512bw /proc/cpuinfo; then
    form=AVX-512
elif grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
    form=AVX2
elif [[ $(uname -m) == x86_64 ]]; then
    form=SSE2
fi

# run_row ROW INPUT SETTING_ARGS: times the extractor on INPUT, runs times, and appends the row.
run_row() {
    local row=$1 input=$2 args=$3 split=$work/out/split
    echo "timing $row" >&2
    python3 - "$row" "$input" "$split" "$bin_dir/extractor" "$runs" "$args" >>"$results" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
row, input_, split, extractor, runs, args = sys.argv[1:7]
times, streams = [], 0
for _ in range(int(runs)):
    shutil.rmtree(split, ignore_errors=True)
    os.makedirs(f"{split}/streams")
    extra = [a.replace("@", f"{split}/streams/") for a in args.split()]
    start = time.perf_counter()
    run = subprocess.run([extractor, input_, f"{split}/plain", f"{split}/index", *extra],
                         stdout=subprocess.PIPE, check=True)
    times.append(time.perf_counter() - start)
    streams = run.stdout.count(b"\nbeg=")
t = statistics.median(times)
size = os.path.getsize(input_)
print(f"{row}\t{size / t / 1e6:.1f}\t{streams}\t{t * 1000:.1f}")
EOF
    if ((check)); then
        local extra=${args//@/$split/streams/}
        # shellcheck disable=SC2086 # the arguments are words on purpose
        "$bin_dir/joiner" "$split/plain" "$split/index" "$work/out/joined" ${extra%% *} ||
            { echo "adversarial_bench: joiner failed on $row" >&2; exit 1; }
        cmp -s "$work/out/joined" "$input" ||
            { echo "adversarial_bench: $row does not join back" >&2; exit 1; }
    fi
}

for size_mib in $sizes; do
    for entry in "${families[@]}"; do
        read -r name family param <<<"$entry"
        chosen "$name" "${only_families[@]}" || continue
        input=$work/inputs/$name-${size_mib}M.bin
        [[ -s $input ]] || "$make_adversarial" "$family" $((size_mib * mib)) "$input" "$param"
        for s in "${settings[@]}"; do
            read -r setting args <<<"$s"
            chosen "$setting" "${only_settings[@]}" || continue
            run_row "$name · ${size_mib} MiB · $setting" "$input" "${args:-}"
        done
    done
done

echo
echo "extractor: $bin_dir; processor: ${cpu:-unknown}; widest scan form: $form;" \
    "median of $runs runs per row"
echo
echo "| family · size · setting | MB/s | streams | median (ms) |"
echo "|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$results"
echo
echo "Worst row per setting:"
python3 - "$results" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
worst = {}
for row in rows:
    setting = row[0].rsplit(" · ", 1)[1]
    if setting not in worst or float(row[1]) < float(worst[setting][1]):
        worst[setting] = row
for setting, row in worst.items():
    print(f"  {setting}: {row[1]} MB/s ({row[0]})")
if rows:
    row = min(rows, key=lambda r: float(r[1]))
    print(f"Worst row: {row[1]} MB/s ({row[0]})")
EOF
