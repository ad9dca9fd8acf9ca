#!/usr/bin/env bash
# Runs every test: installs what the tests need when it is missing, then builds and runs the
# suite plain (warnings as errors), under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the coroutine, decoder and programs under valgrind memcheck; then the suite built with clang,
# and the fuzz targets under libFuzzer for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

need=()
for pkg in cmake g++ ninja-build pkg-config libgtest-dev liblz4-dev lz4 valgrind clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DKIT_WERROR=ON "$@" >/dev/null
    ninja -C "$dir" >/dev/null
}

echo "== plain build"
build "$root/build/ci-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/ci-release" -j "$jobs" --output-on-failure

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
build "$root/build/ci-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON
ctest --test-dir "$root/build/ci-sanitize" -j "$jobs" --output-on-failure

echo "== valgrind memcheck"
"$root/tests/memcheck.sh" "$root/build/ci-release"

# A second compiler: the whole suite built with clang, warnings as errors.
echo "== clang build"
build "$root/build/ci-clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir "$root/build/ci-clang" -j "$jobs" --output-on-failure

# The fuzz targets under libFuzzer for a few seconds each, when clang has it. Every build above
# has already replayed their committed corpus; new inputs go to the build directory only.
fuzz_seconds=12
fuzz_targets=(decoder_per_block decoder_whole_decode trial_gate roundtrip joiner)
fuzz_probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$fuzz_probe/probe.cpp"
if clang++ -fsanitize=fuzzer "$fuzz_probe/probe.cpp" -o "$fuzz_probe/probe" 2>/dev/null; then
    echo "== fuzzing, ${fuzz_seconds} s a target"
    fuzz_dir=$root/build/ci-fuzz
    cmake -S "$root" -B "$fuzz_dir" -G Ninja -DKIT_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIT_SANITIZE=ON -DKIT_FUZZ=ON \
        >/dev/null
    ninja -C "$fuzz_dir" -j "$jobs" kit_fuzzers >/dev/null # the fuzzers and the programs they run
    for t in "${fuzz_targets[@]}"; do
        mkdir -p "$fuzz_dir/fuzz-corpus/$t" "$fuzz_dir/fuzz-artifacts/$t"
        ASAN_OPTIONS=detect_stack_use_after_return=0 "$fuzz_dir/tests/fuzz/${t}_fuzz" \
            -max_total_time=$fuzz_seconds -timeout=60 -rss_limit_mb=2048 \
            -artifact_prefix="$fuzz_dir/fuzz-artifacts/$t/" \
            "$fuzz_dir/fuzz-corpus/$t" "$root/tests/fuzz/corpus/$t" >"$fuzz_dir/fuzz-$t.log" 2>&1 || {
            tail -n 40 "$fuzz_dir/fuzz-$t.log"
            echo "fuzzing $t failed; the input is in $fuzz_dir/fuzz-artifacts/$t/"
            exit 1
        }
        echo "$t: $(grep -o 'Done [0-9]* runs' "$fuzz_dir/fuzz-$t.log")"
    done
else
    echo "== fuzzing skipped: clang's libFuzzer is not installed"
fi
rm -rf "$fuzz_probe"

echo "all test runs passed"
