#!/usr/bin/env bash
# Times the extractor, unpacker, joiner and carver against their references (cat, lz4 -d) on corpora
# made from this machine's own files, and prints the speed ratios with each program's peak memory.
#
# Needs: hyperfine, lz4, /usr/bin/time (package time), python3, and cmake, ninja and liblz4-dev
# to build the corpus makers (apt-get install hyperfine lz4 time python3 cmake ninja-build
# liblz4-dev). Run by hand, never as a test:
#   bench/kit_bench.sh [--bin DIR] [--only unpacker|extractor|joiner|carver]... [--runs N]
#                      [--size MiB] [--work DIR] [--fresh] [--forms]
#   --bin DIR    where extractor, unpacker and joiner are (default: the script's own build,
#                build/bench, made from this source tree)
#   --only NAME  benchmark only this program; repeatable (default: all four)
#   --runs N     timed runs of each command, after one warm-up round (default 10)
#   --size MiB   size of each corpus (default 64); smaller ones make quick checks
#   --work DIR   where the corpora are cached and the outputs written (default build/bench-work)
#   --fresh      remove the outputs, untimed, before every run (default: each run writes over
#                the outputs of the run before, so truncating them counts, on both sides alike)
#   --forms      the extractor's rows once for every form of the scan that this processor
#                runs, through the test build that takes the form named in KIT_SCAN_FORM
#                (default: one row per corpus, with the form this source tree chooses here)
# Each round runs the kit's command and then its reference, so the two alternate (A B A B) and
# share the machine's state (the carver's rounds run it on one thread, on four and then cat); the table gives the ratio of their medians, reference time over kit
# time, so 1 or more means the kit is as fast.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readonly root
readonly build_jobs=4
readonly mib=$((1024 * 1024))
readonly chunk_size=$((0x20000)) # the stream's block size
readonly elf_head=$((512 * 1024)) # bytes taken from the start of each ELF file
readonly random_seed=20240229
# The lz4 frame for the unpacker's comparison: -B with a byte count cuts the input into chunks
# of exactly the stream's block size; -BD links each block to the one before, as the stream's
# blocks are; no content checksum to verify, as the stream has none.
readonly lz4_flags="-1 -B$chunk_size -BD --no-frame-crc"

bin_dir=
only=()
runs=10
size_mib=64
work=$root/build/bench-work
fresh=0
forms=0

usage() {
    awk '/^#   bench\/kit_bench.sh/, /^#                \(default: one row/ { print substr($0, 3) }' "$0" >&2
    exit 1
}
while (($#)); do
    case $1 in
    --bin) bin_dir=${2:?}; shift 2 ;;
    --only) only+=("${2:?}"); shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --size) size_mib=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --forms) forms=1; shift ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $size_mib =~ ^[1-9][0-9]*$ ]] || usage
((${#only[@]})) || only=(unpacker extractor joiner carver)
for name in "${only[@]}"; do
    [[ $name == unpacker || $name == extractor || $name == joiner || $name == carver ]] || usage
done
wanted() { [[ " ${only[*]} " == *" $1 "* ]]; }

for tool in hyperfine lz4 python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "kit_bench: needs $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "kit_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

# The corpus makers always come from the script's own build; the programs too unless --bin.
build=$root/build/bench
targets=(make_stream make_container scan_form_name)
[[ -n $bin_dir ]] || targets+=(extractor unpacker joiner)
[[ -n $bin_dir ]] || ! wanted carver || targets+=(carver)
((forms)) && targets+=(extractor_forms)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j "$build_jobs" "${targets[@]}" >/dev/null
bin_dir=$(realpath "${bin_dir:-$build/bin}")
# The joiner also checks every split set that the extractor makes.
for program in extractor unpacker joiner carver; do
    { wanted "$program" || { [[ $program == joiner ]] && wanted extractor; }; } &&
        [[ ! -x $bin_dir/$program ]] && { echo "kit_bench: no $program in $bin_dir" >&2; exit 1; }
done
make_stream=$build/bench/make_stream
make_container=$build/bench/make_container
extractor_forms=$build/tests/extractor_forms
# The scan's form that this source tree's programs choose here, and every form this processor
# runs, the most capable first.
form_in_use=$("$build/bench/scan_form_name")
mapfile -t forms_here < <("$build/bench/scan_form_name" --all)
[[ -x $make_stream && -x $make_container ]] ||
    { echo "kit_bench: the corpus makers need liblz4 (apt-get install liblz4-dev)" >&2; exit 1; }

mkdir -p "$work"
work=$(realpath "$work")
corpora=$work/corpus-${size_mib}M
out=$work/out
mkdir -p "$corpora" "$out"
readonly size=$((size_mib * mib))

# --- corpora, made once per size and kept in the work directory --------------------------------

# python3 make_corpus KIND OUTPUT SIZE: text, elf or random, deterministic for this machine's
# files. Files are taken in name order and repeated from the start when they fall short.
make_corpus() {
    python3 - "$@" "$elf_head" "$random_seed" <<'EOF'
import os, random, sys

kind, output, size, elf_head, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
# Compressed or image files are no text, even without a zero byte in them.
not_text = (b"\x1f\x8b", b"BZh", b"\xfd7zXZ", b"\x28\xb5\x2f\xfd", b"\x89PNG", b"%PDF", b"GIF8", b"\xff\xd8")

def files(tops):
    for top in tops:
        for path, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(path, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    yield full

def pieces():
    if kind == "random":
        rng = random.Random(seed)
        while True:
            yield rng.randbytes(1 << 20)
    tops = ["/usr/share/doc", "/usr/share/common-licenses"] if kind == "text" else ["/usr/bin", "/usr/lib"]
    while True:
        found = False
        for path in files(tops):
            try:
                with open(path, "rb") as f:
                    data = f.read(elf_head) if kind == "elf" else f.read()
            except OSError:
                continue
            if kind == "elf" and not data.startswith(b"\x7fELF"):
                continue
            if kind == "text" and (not data or b"\0" in data or data.startswith(not_text)):
                continue
            found = True
            yield data
        if not found:
            sys.exit(f"no {kind} files found")

with open(output, "wb") as f:
    left = size
    for data in pieces():
        f.write(data[:left])
        left -= min(left, len(data))
        if left == 0:
            break
EOF
}

corpus() { # corpus KIND: prints the path of the cached corpus, making it first if need be
    local kind=$1 path=$corpora/$1.bin
    if [[ ! -s $path || $(stat -c %s "$path") -ne $size ]]; then
        echo "making the $kind corpus ($size_mib MiB)" >&2
        case $kind in
        zeros) head -c "$size" /dev/zero >"$path.tmp" ;;
        container) "$make_container" "$(corpus text)" "$(corpus elf)" "$(corpus random)" \
            "$path.tmp" "$size" >"$path.streams" ;; # where the streams were put, for reference
        *) make_corpus "$kind" "$path.tmp" "$size" ;;
        esac
        mv "$path.tmp" "$path"
    fi
    echo "$path"
}

# --- timing -------------------------------------------------------------------------------------

results=$work/results-$$.tsv
: >"$results"
trap 'rm -f "$results"' EXIT

# Peak resident memory in KiB of one run of a shell command line; exec makes the measured
# process the program itself rather than the shell.
peak_kib() {
    /usr/bin/time -f %M -o "$out/rss.txt" sh -c "exec $1" >/dev/null
    tail -n 1 "$out/rss.txt"
}

# pair ROW TARGET PREPARE KIT REF: one warm-up round, then runs rounds of KIT then REF, each
# round one hyperfine call, so the two alternate; PREPARE runs untimed once before the first
# command, or with --fresh before every command. Appends the row's medians, ratio and the
# kit's peak memory to the results.
pair() {
    local row=$1 target=$2 prepare=$3 kit=$4 ref=$5 r
    echo "timing $row" >&2
    if ((!fresh)); then
        sh -c "$prepare"
        prepare=true
    fi
    for ((r = 0; r <= runs; r++)); do
        hyperfine --style none --runs 1 --prepare "$prepare" \
            --export-json "$out/round-$r.json" "$kit" "$ref" >/dev/null
    done
    sh -c "$prepare"
    local kib
    kib=$(peak_kib "$kit")
    python3 - "$row" "$target" "$kib" "$runs" "$out" >>"$results" <<'EOF'
import json, statistics, sys
row, target, kib, runs, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
kit, ref = [], []
for r in range(1, runs + 1):  # round 0 warms the caches and is left out
    results = json.load(open(f"{out}/round-{r}.json"))["results"]
    kit += results[0]["times"]
    ref += results[1]["times"]
k, f = statistics.median(kit), statistics.median(ref)
print(f"{row}\t{f / k:.3f}\t{target}\t{kib}\t{k * 1000:.1f}\t{f * 1000:.1f}")
EOF
    rm -f "$out"/round-*.json
}

fail() { echo "kit_bench: $*" >&2; exit 1; }
q() { printf "'%s'" "$1"; } # a path quoted for the shell command lines

# --- unpacker: against lz4 -d of the same content, to a file and to /dev/null ------------------

bench_unpacker() {
    local kind
    for kind in text elf; do
        local content label stream=$out/unpack.raw frame=$out/unpack.lz4
        content=$(corpus "$kind")
        label=$([[ $kind == text ]] && echo text || echo binary)
        "$make_stream" "$content" "$stream" || fail "make_stream failed ($?)"
        # shellcheck disable=SC2086 # the flags are words on purpose
        lz4 -q -f $lz4_flags "$content" "$frame"
        local unpacker="$(q "$bin_dir/unpacker") d $(q "$stream")"
        local lz4_d="lz4 -d -c -q $(q "$frame")"
        local console
        console=$(sh -c "$unpacker $(q "$out/unpacked")")
        [[ -z $console ]] || fail "unpacker on $kind printed: $console"
        cmp -s "$out/unpacked" "$content" || fail "the unpacker's output differs from the $kind content"
        sh -c "$lz4_d >$(q "$out/unpacked")"
        cmp -s "$out/unpacked" "$content" || fail "lz4's output differs from the $kind content"
        pair "unpacker · $label, to a file" "≥ 1.15" "rm -f $(q "$out/unpacked")" \
            "$unpacker $(q "$out/unpacked")" "$lz4_d >$(q "$out/unpacked")"
        pair "unpacker · $label, to /dev/null" "≥ 1.05" "true" \
            "$unpacker /dev/null" "$lz4_d >/dev/null"
        rm -f "$out/unpacked" "$stream" "$frame"
    done
}

# --- extractor: against cat IN > OUT on each corpus ---------------------------------------------

# extract CORPUS DIR [PROGRAM]: the corpus's split set in DIR (plain, index, streams/), made by
# PROGRAM (a command line, the extractor by default); prints the number of streams found.
extract() {
    rm -rf "$2" && mkdir -p "$2/streams"
    sh -c "${3:-$(q "$bin_dir/extractor")} $(q "$1") $(q "$2/plain") $(q "$2/index") $(q "$2/streams/")" |
        grep -c '^beg=' || true
}

bench_extractor() {
    local kind target split=$out/split
    for kind in text zeros random elf container; do
        case $kind in
        text | zeros) target="≥ 0.9" ;;
        random) target="≥ 0.65" ;;
        elf) target="≥ 0.35" ;;
        container) target="≥ 0.55" ;;
        esac
        local content found form program
        content=$(corpus "$kind")
        # One row with the programs' own choice, or one for each form through the test build.
        local -a rows=("$form_in_use")
        ((forms)) && rows=("${forms_here[@]}")
        for form in "${rows[@]}"; do
            program=$(q "$bin_dir/extractor")
            ((forms)) && program="env KIT_SCAN_FORM=$(q "$form") $(q "$extractor_forms")"
            # The split set must join back into the corpus before its time means anything.
            found=$(extract "$content" "$split" "$program")
            "$bin_dir/joiner" "$split/plain" "$split/index" "$out/joined" "$split/streams/"
            cmp -s "$out/joined" "$content" || fail "the $kind split set ($form) does not join back into it"
            pair "extractor · $kind ($found streams) · $form" "$target" \
                "rm -rf $(q "$split") $(q "$out/copy") && mkdir -p $(q "$split/streams")" \
                "$program $(q "$content") $(q "$split/plain") $(q "$split/index") $(q "$split/streams/")" \
                "cat $(q "$content") >$(q "$out/copy")"
            rm -rf "$split" "$out/copy" "$out/joined"
        done
    done
}

# --- joiner: against cat of the pieces of the container's split set -----------------------------

bench_joiner() {
    local content split=$out/join-split found
    content=$(corpus container)
    found=$(extract "$content" "$split")
    # The plain runs go to files of their own, so that cat copies exactly the same pieces.
    local pieces
    pieces=$(python3 - "$split" <<'EOF'
import os, struct, sys
split = sys.argv[1]
index = open(f"{split}/index", "rb").read()
os.makedirs(f"{split}/gaps", exist_ok=True)
pieces = []
with open(f"{split}/plain", "rb") as plain:
    for i, (gap,) in enumerate(struct.iter_unpack("<I", index)):
        path = f"{split}/gaps/{i:08X}.bin"
        open(path, "wb").write(plain.read(gap))
        pieces += [path, f"{split}/streams/{i:08X}.raw"]
    path = f"{split}/gaps/tail.bin"
    open(path, "wb").write(plain.read())
    pieces.append(path)
print(" ".join("'" + p + "'" for p in pieces))
EOF
)
    sh -c "cat $pieces >$(q "$out/catted")"
    cmp -s "$out/catted" "$content" || fail "the container's pieces do not make the container"
    "$bin_dir/joiner" "$split/plain" "$split/index" "$out/joined" "$split/streams/"
    cmp -s "$out/joined" "$content" || fail "the joiner's output differs from the container"
    pair "joiner · container ($found streams)" "≥ 0.95" "rm -f $(q "$out/joined")" \
        "$(q "$bin_dir/joiner") $(q "$split/plain") $(q "$split/index") $(q "$out/joined") $(q "$split/streams/")" \
        "cat $pieces >$(q "$out/joined")"
    rm -rf "$split" "$out/catted" "$out/joined"
}

# --- carver: against cat IN > OUT on the ELF, text and random corpora, on one thread and on four

# carver_rounds KIND CONTENT FOUND: rounds of the carver on one thread, on four, and cat, each
# round one hyperfine call, so that all three share the machine's state in every round and the
# gain from four threads is not skewed by a change in the machine's load between two rows.
# Appends the two rows, as pair does.
carver_rounds() {
    local kind=$1 content=$2 found=$3 r
    local prepare one four ref
    prepare="rm -f $(q "$out/report") $(q "$out/copy")"
    one="$(q "$bin_dir/carver") --jobs 1 $(q "$content") >$(q "$out/report")"
    four="$(q "$bin_dir/carver") --jobs 4 $(q "$content") >$(q "$out/report")"
    ref="cat $(q "$content") >$(q "$out/copy")"
    echo "timing carver · $kind, 1 and 4 threads" >&2
    if ((!fresh)); then
        sh -c "$prepare"
        prepare=true
    fi
    for ((r = 0; r <= runs; r++)); do
        hyperfine --style none --runs 1 --prepare "$prepare" \
            --export-json "$out/round-$r.json" "$one" "$four" "$ref" >/dev/null
    done
    sh -c "$prepare"
    local kib1 kib4 target1
    kib1=$(peak_kib "$one")
    kib4=$(peak_kib "$four")
    case $kind in
    elf) target1="≥ 0.3" ;;
    text) target1="≥ 0.8" ;;
    *) target1="none set" ;;
    esac
    python3 - "$kind" "$found" "$target1" "$kib1" "$kib4" "$runs" "$out" >>"$results" <<'EOF'
import json, statistics, sys
kind, found, target1, kib1, kib4 = sys.argv[1:6]
runs, out = int(sys.argv[6]), sys.argv[7]
one, four, ref = [], [], []
for r in range(1, runs + 1):  # round 0 warms the caches and is left out
    results = json.load(open(f"{out}/round-{r}.json"))["results"]
    one += results[0]["times"]
    four += results[1]["times"]
    ref += results[2]["times"]
o, q, f = statistics.median(one), statistics.median(four), statistics.median(ref)
print(f"carver · {kind}, 1 thread ({found} streams)\t{f / o:.3f}\t{target1}\t{kib1}\t{o * 1000:.1f}\t{f * 1000:.1f}")
print(f"carver · {kind}, 4 threads ({found} streams)\t{f / q:.3f}\t≥ 3 × the 1-thread ratio\t{kib4}\t{q * 1000:.1f}\t{f * 1000:.1f}")
EOF
    rm -f "$out"/round-*.json
}

bench_carver() {
    local kind
    for kind in elf text random; do
        local content found
        content=$(corpus "$kind")
        found=$("$bin_dir/carver" --jobs 1 "$content" | awk '$1 == "total" && $2 == "streams" { print $3 }')
        carver_rounds "$kind" "$content" "$found"
        rm -f "$out/report" "$out/copy"
    done
}

wanted unpacker && bench_unpacker
wanted extractor && bench_extractor
wanted joiner && bench_joiner
wanted carver && bench_carver

echo
echo "kit: $bin_dir; corpora of $size_mib MiB; median of $runs alternating runs each;" \
    "outputs $( ((fresh)) && echo "new in every run" || echo "overwritten by every run")"
echo "$(lz4 -V 2>&1 | grep -o 'v[0-9][0-9.]*' | head -n 1 | sed 's/^/lz4 /'), frame made with: lz4 $lz4_flags"
echo "scan forms this processor runs: ${forms_here[*]}; the programs of this tree choose $form_in_use"
echo "processor: $(grep -m 1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
echo
echo "| program · corpus | ratio | target | kit max RSS (KiB) | kit median (ms) | reference median (ms) |"
echo "|---|---|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$results"
# The carver's gain from four threads, per corpus: its 4-thread ratio over its 1-thread ratio.
python3 - "$results" <<'PY'
import re, sys
ratios = {}
for line in open(sys.argv[1]):
    cells = line.rstrip("\n").split("\t")
    m = re.match(r"carver · (\w+), (\d+) threads?", cells[0])
    if m:
        ratios[(m[1], m[2])] = float(cells[1])
gains = [f"{kind} {ratios[(kind, '4')] / ratios[(kind, '1')]:.2f}×"
         for kind in ("elf", "text", "random") if (kind, "1") in ratios and (kind, "4") in ratios]
if gains:
    print(f"\ncarver, 4 threads over 1 (target 3×): {', '.join(gains)}")
PY
