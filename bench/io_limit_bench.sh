#!/usr/bin/env bash
# Times the extractor's I/O alone against cat: bench/io_limit.cpp reads every byte of a corpus
# and writes it out through each of the ways an input and output path could take (written from
# the mapped input in 64 KiB or 1 MiB pieces, with and without filling in each window's pages
# at once; copied in the kernel from the input's descriptor; read into a buffer and written
# from it, one look-ahead ahead or not), and the table gives each one's ratio to cat: the
# extractor's I/O limit on this machine, and what another path would make of it.
#
# Needs: hyperfine, python3, /usr/bin/time (package time), cmake and ninja. Run by hand, never
# as a test, after bench/kit_bench.sh has made its corpora:
#   bench/io_limit_bench.sh [--runs N] [--work DIR] [--overwrite] [CORPUS...]
#   --runs N      timed rounds, after one warm-up round (default 15)
#   --work DIR    kit_bench.sh's work directory, where the outputs go too (default
#                 build/bench-work)
#   --overwrite   each run writes over its output of the round before, as kit_bench.sh's runs
#                 do, so truncating it and the write-back it waits for count (default: the
#                 outputs are removed, untimed, before every run, which shows the paths'
#                 differences more clearly)
#   CORPUS        the files to copy (default: the 64 MiB text and zeros corpora of the work dir)
# Each round is one hyperfine call over every command, so the commands alternate and share the
# machine's state; each round starts one command later than the round before, since a run
# after many others meets more of their write-back. Each command has an output of its own.
# Pin the script (taskset) to cores that nothing else uses.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readonly root
runs=15
work=$root/build/bench-work
fresh=1
corpora=()
usage() {
    awk '/^#   bench\/io_limit_bench.sh/, /^#   CORPUS/ { print substr($0, 3) }' "$0" >&2
    exit 1
}
while (($#)); do
    case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --overwrite) fresh=0; shift ;;
    -*) usage ;;
    *) corpora+=("$1"); shift ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
((${#corpora[@]})) || corpora=("$work/corpus-64M/text.bin" "$work/corpus-64M/zeros.bin")
for tool in hyperfine python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "io_limit_bench: needs $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "io_limit_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
for corpus in "${corpora[@]}"; do
    [[ -s $corpus ]] || { echo "io_limit_bench: no $corpus (bench/kit_bench.sh makes it)" >&2; exit 1; }
done

build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" io_limit >/dev/null
probe=$build/bench/io_limit
out=$work/out
mkdir -p "$out"
q() { printf "'%s'" "$1"; }

# The ways to copy, each a row: its name and io_limit's arguments before INPUT OUTPUT.
ways=(
    "written from the mapping, 64 KiB pieces|map-write 65536"
    "written from the mapping, 1 MiB pieces (the extractor's)|map-write 1048576"
    "written from the mapping, 64 KiB, pages filled per window|map-write 65536 - populate"
    "written from the mapping, 64 KiB, no sequential advice|map-write 65536 - no-sequential"
    "copied in the kernel, 1 MiB pieces|map-copy 1048576"
    "copied in the kernel, 6 MiB (one window) pieces|map-copy 6291456"
    "read into a buffer and written, 64 KiB|read-write 65536"
    "read into a buffer and written, 1 MiB|read-write 1048576"
    "read 2 MiB ahead, 64 KiB reads (the extractor's reading path)|read-ahead 65536"
    "read 2 MiB ahead, 1 MiB reads|read-ahead 1048576"
)

# command WAY INPUT OUTPUT: the shell command line of one row.
command_of() {
    local args=${1#*|} input=$2 output=$3 extra=
    [[ $args == *" - "* ]] && { extra=${args#* - }; args=${args%% - *}; }
    echo "$(q "$probe") $args $(q "$input") $(q "$output") $extra"
}

table=$(mktemp)
trap 'rm -f "$table" "$out"/io_limit-round-*.json "$out"/io_limit-*.out' EXIT
for corpus in "${corpora[@]}"; do
    commands=()
    for i in "${!ways[@]}"; do commands+=("$(command_of "${ways[i]}" "$corpus" "$out/io_limit-$i.out")"); done
    commands+=("cat $(q "$corpus") >$(q "$out/io_limit-cat.out")")
    prepare=true
    ((fresh)) && prepare="rm -f $(q "$out")/io_limit-*.out"
    echo "timing $(basename "$corpus")" >&2
    n=${#commands[@]}
    for ((r = 0; r <= runs; r++)); do
        rotated=("${commands[@]:r % n}" "${commands[@]:0:r % n}")
        hyperfine --style none --runs 1 --prepare "$prepare" \
            --export-json "$out/io_limit-round-$r.json" "${rotated[@]}" >/dev/null
    done
    # Minor page faults of one more run of each.
    faults=()
    for c in "${commands[@]}"; do
        faults+=("$(/usr/bin/time -f %R -o "$out/io_limit.faults" sh -c "exec $c" && tail -n 1 "$out/io_limit.faults")")
    done
    rm -f "$out/io_limit.faults"
    names=()
    for way in "${ways[@]}"; do names+=("${way%%|*}"); done
    names+=("cat")
    python3 - "$(basename "$corpus")" "$runs" "$out" "$n" "${names[@]}" "${faults[@]}" "${commands[@]}" >>"$table" <<'EOF'
import json, statistics, sys
corpus, runs, out, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
names, faults, commands = sys.argv[5:5 + n], sys.argv[5 + n:5 + 2 * n], sys.argv[5 + 2 * n:5 + 3 * n]
wall = [[] for _ in names]
system = [[] for _ in names]
for r in range(1, runs + 1):  # round 0 warms the caches and is left out
    for res in json.load(open(f"{out}/io_limit-round-{r}.json"))["results"]:
        i = commands.index(res["command"])
        wall[i] += res["times"]
        system[i].append(res["system"])
cat = statistics.median(wall[-1])
for i, name in enumerate(names):
    m = statistics.median(wall[i])
    print(f"| {corpus} | {name} | {m * 1000:.1f} | {cat / m:.2f} | {statistics.median(system[i]) * 1000:.1f} | {faults[i]} |")
EOF
    rm -f "$out"/io_limit-round-*.json
done

echo
echo "median of $runs alternating rounds; outputs $( ((fresh)) && echo "new in every run" || echo "overwritten by every run")," \
    "on $(df -T "$out" | awk 'NR == 2 { print $2 }')"
echo "processor: $(grep -m 1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //'); kernel $(uname -r); $(cat --version | head -n 1)"
echo
echo "| corpus | way | median (ms) | cat / way | system (ms) | minor faults |"
echo "|---|---|---|---|---|---|"
cat "$table"
