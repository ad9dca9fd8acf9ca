#!/usr/bin/env bash
# Builds the kit and runs it on the bundled sample: extracts the streams, unpacks each one,
# joins the split set back together and compares the result with the original.
#   sample/run.sh [BIN_DIR [WORK_DIR]]
# Given BIN_DIR, runs the programs found there (an installed kit, say) instead of building.
# KIT_JOBS caps the build's parallel jobs (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/kit
work=${2:-$root/build/sample-run}
sample=$root/sample/container.bin

if [ $# -ge 1 ]; then
    bin=$1
else
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j "${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
    bin=$build/bin
fi

rm -rf "$work"
mkdir -p "$work/streams"
echo "== extractor $sample"
"$bin/extractor" "$sample" "$work/plain.bin" "$work/index.bin" "$work/streams/"

count=0
for f in "$work"/streams/*.raw; do
    [ -e "$f" ] || continue
    count=$((count + 1))
    "$bin/unpacker" d "$f" "${f%.raw}.out" >/dev/null
    echo "   $(basename "$f"): $(stat -c %s "$f") bytes cut out, unpacked to $(stat -c %s "${f%.raw}.out") bytes"
done
echo "   $count streams, $(stat -c %s "$work/plain.bin") plain bytes"

"$bin/joiner" "$work/plain.bin" "$work/index.bin" "$work/joined.bin" "$work/streams/"
if cmp -s "$sample" "$work/joined.bin"; then
    echo "== joined copy is identical to the sample ($(stat -c %s "$sample") bytes); files in $work"
else
    echo "== joined copy differs from the sample" >&2
    exit 1
fi
