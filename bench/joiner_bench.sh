#!/usr/bin/env bash
# Times the joiner on a split set of about 256 MiB against cat of the same pieces into one file,
# and prints the throughput of each and their ratio. Run by hand:
#   bench/joiner_bench.sh [BUILD_DIR]     (default ./build; scratch space under $TMPDIR or /tmp)
set -euo pipefail

readonly build_dir=${1:-./build}
readonly runs=${JOINER_BENCH_RUNS:-10}
readonly stream_count=64
readonly mib=$((1024 * 1024))
readonly min_piece=$mib           # pieces are 1 to 3 MiB, not multiples of the 1 MiB chunk
readonly piece_spread=$((2 * mib))
readonly tail_size=$((mib + 17))

[[ -x $build_dir/bin/joiner ]] || { echo "no joiner in $build_dir/bin: build it first" >&2; exit 1; }
joiner=$(realpath "$build_dir/bin/joiner")

work=$(mktemp -d "${TMPDIR:-/tmp}/joiner-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir streams gaps

# Gap counts as the index stores them: 4 bytes, little-endian.
le32() { printf '%b' "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
# Deterministic piece sizes with random bytes, which nothing on the way can shortcut. The gap
# runs are also kept as files of their own, so that cat copies exactly the same pieces.
pieces=()
: >index
for ((i = 0; i < stream_count; i++)); do
    gap_size=$((min_piece + (i * 2654435761 + 12345) % 4294967296 % piece_spread))
    stream_size=$((min_piece + (i * 2246822519 + 333) % 4294967296 % piece_spread))
    gap=$(printf "gaps/%03d.bin" "$i")
    stream=$(printf "streams/%08X.raw" "$i")
    head -c "$gap_size" /dev/urandom >"$gap"
    head -c "$stream_size" /dev/urandom >"$stream"
    le32 "$gap_size" >>index
    pieces+=("$gap" "$stream")
done
head -c "$tail_size" /dev/urandom >gaps/tail.bin
pieces+=(gaps/tail.bin)
cat gaps/*.bin >plain # the zero-padded names sort in order, tail.bin last
total=$(cat "${pieces[@]}" | wc -c)

joiner_cmd="'$joiner' plain index out_joiner streams/"
cat_cmd="cat ${pieces[*]} >out_cat"

# Median wall time of a command, in seconds; the output is removed before each run.
median_seconds() {
    local cmd=$1 out=$2
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup 2 --runs "$runs" --prepare "rm -f $out" \
            --export-csv times.csv "$cmd" >/dev/null
        awk -F, 'NR == 2 { print $4 }' times.csv # columns: command,mean,stddev,median,...
    else
        local times=() t0 t1
        for ((r = 0; r < runs + 2; r++)); do
            rm -f "$out"
            t0=$(date +%s%N)
            sh -c "$cmd"
            t1=$(date +%s%N)
            ((r >= 2)) && times+=($((t1 - t0)))
        done
        printf "%s\n" "${times[@]}" | sort -n |
            awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
                   printf "%.6f\n", m / 1e9 }'
    fi
}

joiner_s=$(median_seconds "$joiner_cmd" out_joiner)
cat_s=$(median_seconds "$cat_cmd" out_cat)
cmp -s out_joiner out_cat || { echo "joiner and cat outputs differ" >&2; exit 1; }

awk -v bytes="$total" -v j="$joiner_s" -v c="$cat_s" -v n="$stream_count" -v runs="$runs" 'BEGIN {
    mib = 1024 * 1024
    printf "split set: %d stream files, %.1f MiB in all; median of %d runs each\n",
           n, bytes / mib, runs
    printf "joiner: %8.4f s  %8.1f MiB/s\n", j, bytes / mib / j
    printf "cat:    %8.4f s  %8.1f MiB/s\n", c, bytes / mib / c
    printf "throughput ratio joiner/cat: %.3f\n", c / j
}'
