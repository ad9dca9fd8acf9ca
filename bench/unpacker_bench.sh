#!/usr/bin/env bash
# Times the unpacker against `lz4 -d` on the same content, cut into the same 0x20000-byte
# chunks, and prints the throughput of each, their ratio and the peak memory. Run by hand:
#   bench/unpacker_bench.sh [BUILD_DIR]   (default ./build; scratch space under $TMPDIR or /tmp)
# Uses hyperfine where installed (apt-get install hyperfine), else a timed loop; the peak
# memory comes from /usr/bin/time (apt-get install time), else from sampling /proc.
set -euo pipefail

readonly build_dir=${1:-./build}
readonly runs=${UNPACKER_BENCH_RUNS:-10}
readonly warmups=2
readonly mib=$((1024 * 1024))
readonly content_size=$((32 * mib)) # a whole number of chunks: the stream ends cleanly
readonly chunk_size=$((0x20000))
# The frame's blocks: -B with a byte count cuts the input into chunks of exactly that size
# (the frame header then declares the next larger standard maximum, 256 KiB); -BD links each
# block to the one before, as the stream's blocks are; no checksum to verify.
readonly lz4_flags="-1 -B$chunk_size -BD --no-frame-crc"

unpacker=$(realpath "$build_dir/bin/unpacker")
make_stream=$(realpath "$build_dir/bench/make_stream")
[[ -x $unpacker ]] || { echo "no unpacker at $build_dir/bin/unpacker: build it first" >&2; exit 1; }
[[ -x $make_stream ]] || {
    echo "no make_stream at $build_dir/bench/make_stream: build with liblz4 installed" >&2
    exit 1
}
command -v lz4 >/dev/null || { echo "no lz4 command: apt-get install lz4" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/unpacker-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Deterministic content: the files of the given trees in name order, repeated if they fall
# short, cut to content_size.
make_content() {
    local out=$1 pattern=$2 have=0
    shift 2
    : >"$out"
    while ((have < content_size)); do
        find "$@" -type f -name "$pattern" -print0 2>/dev/null | LC_ALL=C sort -z |
            xargs -0 cat 2>/dev/null | head -c $((content_size - have)) >>"$out" || true
        have=$(stat -c %s "$out")
        ((have > 0)) || { echo "no files found for $out" >&2; exit 1; }
    done
}

# Median wall time of a command over the runs, in seconds; the output is removed before each.
median_seconds() {
    local cmd=$1
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup "$warmups" --runs "$runs" --prepare "rm -f out" \
            --export-csv times.csv "$cmd" >/dev/null
        awk -F, 'NR == 2 { print $4 }' times.csv # columns: command,mean,stddev,median,...
    else
        local times=() t0 t1 r
        for ((r = 0; r < runs + warmups; r++)); do
            rm -f out
            t0=$(date +%s%N)
            sh -c "$cmd"
            t1=$(date +%s%N)
            ((r >= warmups)) && times+=($((t1 - t0)))
        done
        printf "%s\n" "${times[@]}" | sort -n |
            awk '{ t[NR] = $1 } END {
                m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                printf "%.6f\n", m / 1e9 }'
    fi
}

# Peak resident memory in KiB of a program run with its standard output sent to a file.
# Without /usr/bin/time the program's VmHWM is sampled until it exits, which may miss a peak
# reached in its last moments.
peak_kib() {
    local stdout=$1
    shift
    rm -f out
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -v -o rss.txt "$@" >"$stdout"
        awk -F': ' '/Maximum resident set size/ { print $2 }' rss.txt
        return
    fi
    "$@" >"$stdout" &
    local pid=$! peak=0 key value state
    while [[ -r /proc/$pid/status ]]; do
        state=
        while read -r key value _; do
            [[ $key == State: ]] && state=$value
            [[ $key == VmHWM: ]] && ((value > peak)) && peak=$value
        done </proc/"$pid"/status 2>/dev/null || true
        [[ $state == Z || -z $state ]] && break
    done
    wait "$pid"
    echo "$peak"
}

timer=$(command -v hyperfine >/dev/null && echo "hyperfine" || echo "a shell loop (no hyperfine)")
meter=$([[ -x /usr/bin/time ]] && echo "/usr/bin/time -v" ||
    echo "sampled VmHWM (no /usr/bin/time: apt-get install time)")
echo "lz4 $(lz4 -V 2>&1 | grep -o 'v[0-9][0-9.]*' | head -n 1)"
echo "lz4 frame: lz4 $lz4_flags (blocks of exactly $chunk_size bytes, linked)"
echo "timing: median of $runs runs after $warmups warm-up runs, by $timer; peak memory: $meter"

bench_one() {
    local kind=$1 content=$2
    "$make_stream" "$content" stream.raw || { echo "make_stream failed ($?)" >&2; exit 1; }
    # shellcheck disable=SC2086 # the flags are words on purpose
    lz4 -q -f $lz4_flags "$content" frame.lz4

    local unpacker_cmd="'$unpacker' d stream.raw out"
    local lz4_cmd="lz4 -d -c -q frame.lz4 >out"
    local console
    console=$(sh -c "$unpacker_cmd")
    fail() { echo "$kind: $1" >&2; exit 1; }
    cmp -s out "$content" || fail "the unpacker's output differs from the content"
    [[ -z $console ]] || fail "unexpected console: $console"
    sh -c "$lz4_cmd"
    cmp -s out "$content" || fail "lz4's output differs from the content"

    local unpacker_s lz4_s unpacker_kib lz4_kib
    unpacker_s=$(median_seconds "$unpacker_cmd")
    lz4_s=$(median_seconds "$lz4_cmd")
    unpacker_kib=$(peak_kib /dev/null "$unpacker" d stream.raw out)
    lz4_kib=$(peak_kib out lz4 -d -c -q frame.lz4)

    awk -v kind="$kind" -v bytes="$(stat -c %s "$content")" -v stream="$(stat -c %s stream.raw)" \
        -v frame="$(stat -c %s frame.lz4)" -v u="$unpacker_s" -v l="$lz4_s" \
        -v uk="$unpacker_kib" -v lk="$lz4_kib" 'BEGIN {
        mib = 1024 * 1024
        printf "\n%s: %.1f MiB of content, stream %.2f MiB, lz4 frame %.2f MiB\n",
               kind, bytes / mib, stream / mib, frame / mib
        printf "  unpacker d: %8.4f s  %8.1f MiB/s  peak RSS %s KiB\n", u, bytes / mib / u, uk
        printf "  lz4 -d:     %8.4f s  %8.1f MiB/s  peak RSS %s KiB\n", l, bytes / mib / l, lk
        printf "  throughput ratio unpacker/lz4: %.3f\n", l / u
    }'
}

make_content text.bin '*.h' /usr/include
make_content binary.bin '*' /usr/bin
bench_one text text.bin
bench_one binary binary.bin
