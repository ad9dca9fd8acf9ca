#!/usr/bin/env bash
# Measures the carver's recall on fixtures from real producers (squashfs and erofs images, lz4
# frames embedded in other data, raw block archives) against ground truth made independently of
# it, its false streams per MiB on plain data, and its speed against cat.
#
# Needs: python3, lz4, mksquashfs and mkfs.erofs (apt-get install squashfs-tools erofs-utils),
# tar, and cmake, ninja, liblz4-dev and libxxhash-dev to build the fixture makers. Run by hand:
#   bench/carver_eval.sh [--bin DIR] [--min-output N|both] [--size MiB] [--plain-size MiB]
#                        [--only REGEX] [--producer 'NAME KIND ARGS...']... [--work DIR]
#                        [--fresh] [--no-plain] [--no-speed] [--self-check]
#                        [--tools DIR] [--require PERCENT]
#   --bin DIR         where carver is (default: the script's own build, build/bench)
#   --min-output N    the carver's --min-output; "both" runs 1024 and the carver's default
#                     (default: the carver's default, not passed)
#   --size MiB        bytes of files behind each image and archive (default 64)
#   --plain-size MiB  size of each plain corpus, where the machine has that much (default 256)
#   --only REGEX      only the producers, plain corpora and speed rows whose name matches
#   --producer LINE   a further producer: NAME, then KIND (squashfs, erofs, frames or raw),
#                     then the producer's arguments (mksquashfs, mkfs.erofs, lz4 or
#                     make_raw_archive options); repeatable, added to the built-in list
#   --work DIR        where fixtures are cached and outputs written (default build/carver-eval)
#   --fresh           make every fixture and corpus again
#   --no-plain, --no-speed  leave out the precision or the speed rows
#   --self-check      score the ground truth itself as if a carver had reported it (every
#                     row must show 100 %), to check the harness without a carver
#   --tools DIR       the fixture makers' build directory, already built (default: build them)
#   --require PERCENT exit 3 when a producer's recall falls below PERCENT or when a stream's
#                     content is wrong, after printing the table
# Each fixture's truth is checked against liblz4 as it is made: every block must decode to its
# recorded bytes, and every walked frame must decode as `lz4 -d` decodes it. Misses, with
# offsets and what lies there, go to WORK/misses.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readonly root
readonly build_jobs=4
readonly mib=$((1024 * 1024))
readonly frame_seed=20261231
readonly speed_rounds=3
readonly speed_jobs=4
readonly low_min_output=1024 # the issue's second table

bin_dir=
min_output=
size_mib=64
plain_mib=256
only=.
extra=()
work=$root/build/carver-eval
fresh=0
do_plain=1
do_speed=1
self_check=0
tools=
require=

usage() {
    awk '/^#   bench\/carver_eval.sh/, /^#                     row must show/ { print substr($0, 3) }' "$0" >&2
    exit 1
}
while (($#)); do
    case $1 in
    --bin) bin_dir=${2:?}; shift 2 ;;
    --min-output) min_output=${2:?}; shift 2 ;;
    --size) size_mib=${2:?}; shift 2 ;;
    --plain-size) plain_mib=${2:?}; shift 2 ;;
    --only) only=${2:?}; shift 2 ;;
    --producer) extra+=("${2:?}"); shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --no-plain) do_plain=0; shift ;;
    --no-speed) do_speed=0; shift ;;
    --self-check) self_check=1; shift ;;
    --tools) tools=${2:?}; shift 2 ;;
    --require) require=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
[[ $size_mib =~ ^[1-9][0-9]*$ && $plain_mib =~ ^[1-9][0-9]*$ ]] || usage
[[ -z $min_output || $min_output == both || $min_output =~ ^[0-9]+$ ]] || usage
[[ -z $require || $require =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
wanted() { [[ $1 =~ $only ]]; }

needs=(python3 lz4 mksquashfs mkfs.erofs tar)
[[ -n $tools ]] || needs+=(cmake ninja)
for tool in "${needs[@]}"; do
    command -v "$tool" >/dev/null || { echo "carver_eval: needs $tool" >&2; exit 1; }
done

# The fixture makers come from the script's own build unless --tools; the carver unless --bin.
build=$root/build/bench
if [[ -z $tools ]]; then
    targets=(locate_blocks make_raw_archive embed_frames lz4_reproduce lz4_capture)
    [[ -n $bin_dir || $self_check == 1 ]] || targets+=(carver)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$build" -j "$build_jobs" "${targets[@]}" >/dev/null
    tools=$build/bench
fi
tools=$(realpath "$tools")
for tool in locate_blocks make_raw_archive embed_frames lz4_reproduce liblz4_capture.so; do
    [[ -e $tools/$tool ]] || { echo "carver_eval: no $tool in $tools" >&2; exit 1; }
done
carver=$(realpath -m "${bin_dir:-$build/bin}")/carver # -m: a self-check needs no carver
((self_check)) || [[ -x $carver ]] || { echo "carver_eval: no carver in ${carver%/*}" >&2; exit 1; }
score() { python3 "$root/bench/carver_score.py" "$@"; }

mkdir -p "$work"
work=$(realpath "$work")
inputs=$work/inputs-${size_mib}M
fixtures=$work/fixtures-${size_mib}M
plain_dir=$work/plain-${plain_mib}M
out=$work/out
rows=$work/rows.tsv
misses=$work/misses.txt
# Fixtures made by other versions of the makers are made again.
stamp=$(cd "$root/bench" && cat carver_pick.py truth_manifest.h lz4_capture.h lz4_capture.cpp \
    locate_blocks.cpp embed_frames.cpp make_raw_archive.cpp | sha1sum | cut -c1-16)
[[ -f $fixtures/makers && $(cat "$fixtures/makers") == "$stamp" ]] || rm -rf "$inputs" "$fixtures"
((fresh)) && rm -rf "$inputs" "$fixtures" "$plain_dir"
mkdir -p "$inputs" "$fixtures" "$plain_dir"
echo "$stamp" >"$fixtures/makers"
: >"$rows"
: >"$misses"

# --- producers: NAME KIND ARGS... ---------------------------------------------------------------
# Raw archives: 32 KiB chunks where the size word has 2 bytes, as a 64 KiB chunk that does not
# shrink would not fit one.
producers=(
    "squashfs-64k squashfs -b 65536"
    "squashfs-128k squashfs"
    "squashfs-1m squashfs -b 1048576"
    "squashfs-hc squashfs -Xhc"
    "squashfs-fragments squashfs -always-use-fragments"
    "erofs-lz4 erofs -zlz4"
    "erofs-lz4hc erofs -zlz4hc"
    "frames-B4 frames -B4"
    "frames-B5 frames -B5"
    "frames-B6 frames -B6"
    "frames-B7 frames -B7"
    "frames-B4-BD frames -B4 -BD"
    "frames-B7-BD frames -B7 -BD"
    "frames-B4-nocrc frames -B4 --no-frame-crc"
    "frames-B5-BD-nocrc frames -B5 -BD --no-frame-crc"
    "frames-B6-BX frames -B6 -BX"
    "frames-B4-BD-BX frames -B4 -BD -BX"
    "frames-hc9 frames -9 -B5"
    "frames-fast16 frames --fast=16 -B4"
    "frames-legacy frames -l"
    "raw-128k-fast1 raw --chunk 131072 --level fast:1"
    "raw-64k-default raw --chunk 65536 --level default"
    "raw-128k-fast8 raw --chunk 131072 --level fast:8"
    "raw-128k-fast16 raw --chunk 131072 --level fast:16"
    "raw-4m-hc9 raw --chunk 4194304 --level hc:9"
    "raw-file-hc12 raw --chunk file --level hc:12"
    "raw-file-fast1 raw --chunk file --level fast:1"
    "raw-32k-w2 raw --chunk 32768 --size-word 2"
    "raw-128k-w4 raw --chunk 131072 --size-word 4"
    "raw-file-w4-hc9 raw --chunk file --size-word 4 --level hc:9"
    "raw-file-a16 raw --chunk file --align 16"
    "raw-64k-w4-a16 raw --chunk 65536 --size-word 4 --align 16"
    "raw-128k-a4k raw --chunk 131072 --align 4096"
    "raw-32k-w2-a4k-fast8 raw --chunk 32768 --size-word 2 --align 4096 --level fast:8"
    "linked-64k raw --linked --chunk 65536"
    "linked-128k-w4 raw --linked --chunk 131072 --size-word 4"
    "linked-32k-w2 raw --linked --chunk 32768 --size-word 2"
    "linked-4m-hc9 raw --linked --chunk 4194304 --level hc:9"
    "linked-128k-fast16 raw --linked --chunk 131072 --level fast:16"
    "linked-64k-a16-hc12 raw --linked --chunk 65536 --align 16 --level hc:12"
    "linked-128k-fast8-w4-a4k raw --linked --chunk 131072 --size-word 4 --align 4096 --level fast:8"
    "${extra[@]}"
)

# --- inputs, made once per size -----------------------------------------------------------------

tree=$inputs/tree         # files behind the images
list=$inputs/files.txt    # files in the raw archives
frame_list=$inputs/frames.txt
filler=$inputs/filler.bin # what frames are embedded in: programs, text and random bytes
if [[ ! -s $filler ]]; then
    echo "picking this machine's files ($size_mib MiB)" >&2
    rm -rf "$inputs" && mkdir -p "$inputs"
    python3 "$root/bench/carver_pick.py" "$inputs" "$size_mib"
    # and one input larger than the largest block (4 MiB, 8 MiB legacy) of every frame setting
    { xargs -a "$list" -d '\n' cat 2>/dev/null || true; } | head -c $((12 * mib)) >"$inputs/large.bin"
    echo "$inputs/large.bin" >>"$frame_list"
    { head -c $((2 * mib)) /usr/bin/bash; head -c $((2 * mib)) /usr/share/common-licenses/GPL-3
      python3 -c "import random, sys; sys.stdout.buffer.write(random.Random($frame_seed).randbytes(2 << 20))"
    } >"$filler.tmp"
    mv "$filler.tmp" "$filler"
fi

# make_fixture NAME KIND ARGS...: the fixture and its truth, NAME.img, NAME.man, NAME.dec
make_fixture() {
    local name=$1 kind=$2 base=$fixtures/$1
    shift 2
    [[ -s $base.man && -s $base.img ]] && return
    echo "making $name" >&2
    local tmp=$fixtures/tmp-$name
    rm -rf "$tmp" && mkdir -p "$tmp"
    case $kind in
    squashfs)
        LZ4_CAPTURE_FILE=$tmp/log LD_PRELOAD=$tools/liblz4_capture.so \
            mksquashfs "$tree" "$tmp/img" -comp lz4 -noappend -quiet -no-progress \
            -processors "$build_jobs" "$@" >/dev/null
        "$tools/locate_blocks" "$tmp/log" "$tmp/img" "$tmp/man" "$tmp/dec" ;;
    erofs)
        LZ4_CAPTURE_FILE=$tmp/log LD_PRELOAD=$tools/liblz4_capture.so \
            mkfs.erofs "$@" "$tmp/img" "$tree" >/dev/null
        "$tools/locate_blocks" "$tmp/log" "$tmp/img" "$tmp/man" "$tmp/dec" ;;
    frames)
        local frames=() i=0 path
        while read -r path; do
            lz4 -q -f "$@" "$path" "$tmp/f$i.lz4"
            frames+=("$tmp/f$i.lz4")
            i=$((i + 1))
        done <"$frame_list"
        "$tools/embed_frames" "$tmp/img" "$tmp/man" "$tmp/dec" "$frame_seed" "$filler" "${frames[@]}"
        for path in "${frames[@]}"; do # the walk must decode as the lz4 command decodes
            lz4 -dc "$path" | cmp -s - "$path.walked" ||
                { echo "carver_eval: the frame walk of $path differs from lz4 -d" >&2; exit 1; }
        done ;;
    raw) "$tools/make_raw_archive" "$tmp/img" "$tmp/man" "$tmp/dec" "$list" "$@" ;;
    *) echo "carver_eval: unknown producer kind $kind" >&2; exit 1 ;;
    esac
    mv "$tmp/img" "$base.img" && mv "$tmp/dec" "$base.dec" && mv "$tmp/man" "$base.man"
    rm -rf "$tmp"
}

# run_carver IMG JSON OUTDIR [MIN_OUTPUT]: the carver's report and decoded streams
run_carver() {
    local img=$1 json=$2 dir=$3 mo=${4:-}
    rm -rf "$dir" && mkdir -p "$dir"
    if ((self_check)); then
        score oracle "$fixtures/$(basename "$img" .img).man" "${img%.img}.dec" "$img" "$dir" \
            "${mo:-0}" >"$json"
        return
    fi
    local status=0
    "$carver" --json --out "$dir" --force ${mo:+--min-output "$mo"} "$img" >"$json" || status=$?
    # A failed run is scored on what it reported, and named; --require then fails.
    if ((status != 0)); then
        echo "carver_eval: carver exits $status on $img" >&2
        echo "carver exits $status on $img" >>"$misses"
        carver_failed=1
    fi
}
carver_failed=0

# The min-outputs to run: the carver's own default ("") is read from its report, and 1024 is
# left out where it is the default.
settings=()
case $min_output in
both) settings=("" "$low_min_output") ;;
*) settings=("$min_output") ;;
esac
default_min_output= # the carver's default, once a report has given it
run_setting() { # run_setting MIN_OUTPUT: whether this setting repeats the default's run
    [[ $1 != "$low_min_output" || $min_output != both || $default_min_output != "$low_min_output" ]]
}

for line in "${producers[@]}"; do
    [[ -n $line ]] || continue
    read -r -a words <<<"$line"
    wanted "${words[0]}" || continue
    make_fixture "${words[@]}"
    name=${words[0]}
    for mo in "${settings[@]}"; do
        run_setting "$mo" || continue
        run_carver "$fixtures/$name.img" "$out/$name.json" "$out/$name" "$mo"
        effective=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["min_output"])' "$out/$name.json")
        [[ -n $mo ]] || default_min_output=$effective
        score recall "$name" "$fixtures/$name.man" "$fixtures/$name.dec" "$out/$name.json" \
            "$out/$name" "$effective" "$misses" >>"$rows"
    done
    rm -rf "${out:?}/$name"
done

# --- plain data: false streams ------------------------------------------------------------------

# make_plain KIND PATH: up to plain-size MiB of one kind of plain data
make_plain() {
    local kind=$1 path=$2 size=$((plain_mib * mib))
    [[ -s $path ]] && return
    echo "making the $kind corpus" >&2
    case $kind in
    doc-tar) { tar -cf - -C / usr/share/doc 2>/dev/null || true; } | head -c "$size" >"$path.tmp" ;;
    *) python3 - "$kind" "$path.tmp" "$size" "$frame_seed" <<'EOF' ;;
import hashlib, os, random, sys
kind, output, size, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def files(tops):
    for top in tops:
        for path, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(path, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    yield full
with open(output, "wb") as out:
    left = size
    if kind == "random":
        rng = random.Random(seed)
        while left:
            out.write(rng.randbytes(min(left, 1 << 20)))
            left -= min(left, 1 << 20)
        sys.exit()
    # Each file once: copies would make every chance find repeat at several places. Where each
    # file begins goes to OUTPUT.files, so that finds can be traced to their program.
    seen = set()
    index = open(output + ".files", "w")
    tops = ["/usr/bin", "/usr/sbin", "/usr/lib", "/usr/libexec"] if kind == "elf" else ["/usr/share"]
    magic = b"\x7fELF" if kind == "elf" else b"\x89PNG"
    for path in files(tops):
        if left == 0:
            break
        try:
            with open(path, "rb") as f:
                if f.read(4) != magic:
                    continue
                data = magic + f.read()
        except OSError:
            continue
        digest = hashlib.sha1(data).digest()
        if digest in seen:
            continue
        seen.add(digest)
        index.write(f"{size - left} {path}\n")
        out.write(data[:left])
        left -= min(left, len(data))
EOF
    esac
    [[ ! -f $path.tmp.files ]] || mv "$path.tmp.files" "$path.files"
    mv "$path.tmp" "$path"
}

if ((do_plain)); then
    for kind in elf doc-tar png random; do
        wanted "plain-$kind" || continue
        make_plain "$kind" "$plain_dir/$kind.bin"
        ((self_check)) && continue
        for mo in "${settings[@]}"; do
            run_setting "$mo" || continue
            "$carver" --json ${mo:+--min-output "$mo"} "$plain_dir/$kind.bin" >"$out/plain-$kind.json"
            score plain "plain-$kind" "$plain_dir/$kind.bin" "$out/plain-$kind.json" \
                "$tools/lz4_reproduce" "$misses" >>"$rows"
            [[ -n $mo ]] || default_min_output=$(cut -f3 <"$rows" | tail -n 1)
        done
    done
fi

# --- speed: one and four jobs against cat, paired rounds, medians -------------------------------

now() { date +%s%N; }
if ((do_speed && !self_check)); then
    for kind in elf doc-tar; do
        wanted "speed-$kind" || continue
        input=$plain_dir/$kind.bin
        make_plain "$kind" "$input"
        cat_t=() one_t=() four_t=()
        for ((r = 0; r <= speed_rounds; r++)); do # round 0 warms the page cache
            t0=$(now); cat "$input" >"$out/cat.out"; t1=$(now)
            "$carver" --jobs 1 "$input" >"$out/jobs-1.txt"; t2=$(now)
            "$carver" --jobs "$speed_jobs" "$input" >"$out/jobs-n.txt"; t3=$(now)
            ((r)) || continue
            cat_t+=($((t1 - t0))) one_t+=($((t2 - t1))) four_t+=($((t3 - t2)))
        done
        rm -f "$out/cat.out"
        # The report must not depend on the number of jobs.
        same=yes
        cmp -s "$out/jobs-1.txt" "$out/jobs-n.txt" || same=no
        python3 - "$kind" "$(stat -c %s "$input")" "$same" "${cat_t[*]}" "${one_t[*]}" "${four_t[*]}" >>"$rows" <<'EOF'
import statistics, sys
kind, size, same = sys.argv[1], int(sys.argv[2]), sys.argv[3]
speeds = [size / 1e6 / (statistics.median(map(int, t.split())) / 1e9) for t in sys.argv[4:]]
print("speed\tspeed-" + kind + "\t" + "\t".join(f"{s:.1f}" for s in speeds) + "\t" + same)
EOF
    done
fi

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "carver: $( ((self_check)) && echo "none (self-check: the truth scored as a report)" || echo "$carver")"
score table "$rows"
echo "misses and plain-data finds: $misses"
if [[ -n $require ]]; then
    score require "$rows" "$require" || exit 3
    ((!carver_failed)) || { echo "carver_eval: the carver failed on a fixture" >&2; exit 3; }
fi
