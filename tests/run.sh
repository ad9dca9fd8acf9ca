#!/usr/bin/env bash
# Runs every test: installs what the tests need when it is missing, then builds and runs the
# suite plain (Release, warnings as errors, as a packager builds), under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the coroutine, decoder and programs under valgrind memcheck;
# then installs the programs and makes, checks (lintian), unpacks and runs the Debian package; builds the suite with clang and runs the fuzz
# targets under libFuzzer for a short while; last, the Windows x64 suite under Wine and the
# AArch64 suite under qemu-user. Builds use the compilers named by CC and CXX, when set;
# KIT_JOBS caps the parallel jobs (default: one per processor).
#   tests/run.sh [--quick]
# --quick installs only what the native suite needs, and builds and runs that suite alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}
quick=false
case ${1:-} in
"") ;;
--quick) quick=true ;;
*)
    echo "usage: tests/run.sh [--quick]" >&2
    exit 2
    ;;
esac

# How long apt-get waits for another apt-get or dpkg to let go of the package database, and
# how often a refused update of the package lists is tried again.
apt_lock_wait_seconds=600
apt_retry_seconds=10
apt=(apt-get -o DPkg::Lock::Timeout=$apt_lock_wait_seconds)

# Runs a command as root: directly when the script is root, otherwise through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "tests/run.sh: installing packages needs root; run it as root, or install sudo" >&2
        return 1
    fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

# Updates the package lists. apt's lock timeout covers dpkg's lock, not that of the lists, so
# an update refused for that lock is tried again until the same time has passed.
apt_update() {
    local waited=0 log
    until log=$(as_root "${apt[@]}" update -qq 2>&1); do
        if ! grep -q "lock" <<<"$log" || [ $waited -ge $apt_lock_wait_seconds ]; then
            echo "$log" >&2
            return 1
        fi
        [ $waited -gt 0 ] || echo "waiting for another apt-get to let go of the package lists"
        sleep $apt_retry_seconds
        waited=$((waited + apt_retry_seconds))
    done
}

# Installs the packages named that are not installed yet.
apt_install() { # apt_install PACKAGE...
    local need=() pkg
    for pkg; do installed "$pkg" || need+=("$pkg"); done
    [ ${#need[@]} -gt 0 ] || return 0
    echo "installing: ${need[*]}"
    apt_update
    as_root env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${need[@]}" >/dev/null
}

# The native suite's needs, then those of the full run's other builds and checks.
native_packages=(cmake g++ make ninja-build pkg-config libgtest-dev liblz4-dev lz4 groff man-db)
# Images and frames for the carver's recall test, and python3 that scores it; simde, through
# which the scan's forms that the processor lacks are tested.
native_packages+=(squashfs-tools erofs-utils libxxhash-dev python3 libsimde-dev)
full_packages=(valgrind dpkg-dev lintian clang)
if $quick; then
    apt_install "${native_packages[@]}"
else
    apt_install "${native_packages[@]}" "${full_packages[@]}"
    # libFuzzer's runtime comes with the installed clang's version, where Debian packages it.
    clang_major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
    clang_runtime=libclang-rt-${clang_major}-dev
    if [ -n "$clang_major" ] && apt-cache show "$clang_runtime" >/dev/null 2>&1; then
        apt_install "$clang_runtime"
    fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# CMake takes CC and CXX only when it first configures a build directory, so a directory
# configured with other compilers is started afresh.
compilers_changed() { # compilers_changed DIR
    local cache=$1/CMakeCache.txt lang var want have
    [ -f "$cache" ] || return 1
    for lang in C:CC:cc CXX:CXX:c++; do
        IFS=: read -r lang var want <<<"$lang"
        want=$(readlink -f "$(command -v "${!var:-$want}")")
        have=$(readlink -f "$(sed -n "s/^CMAKE_${lang}_COMPILER:[A-Z]*=//p" "$cache")")
        [ "$want" = "$have" ] || return 0
    done
    return 1
}

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    if compilers_changed "$dir"; then rm -rf "$dir"; fi
    # Quiet when it works; the end of the log when it does not.
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" "${generator[@]}" -DKIT_WERROR=ON -DBUILD_TESTING=ON "$@" \
        >"$dir/configure.log" 2>&1 || { tail -n 40 "$dir/configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; return 1; }
}

# As a packager builds: Release, warnings as errors.
echo "== plain build (Release)"
build "$root/build/ci-release" -DCMAKE_BUILD_TYPE=Release \
    -DKIT_FIXTURE_DIR="$root/build/fixtures" # streams for the Windows suite, made here
ctest --test-dir "$root/build/ci-release" -j "$jobs" --output-on-failure --no-tests=error
if $quick; then
    echo "native suite passed (the quick path; tests/run.sh alone runs every build)"
    exit 0
fi

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
build "$root/build/ci-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON
ctest --test-dir "$root/build/ci-sanitize" -j "$jobs" --output-on-failure --no-tests=error

echo "== valgrind memcheck"
"$root/tests/memcheck.sh" "$root/build/ci-release"

echo "== install and Debian package: the programs alone, then with liblz4 as a packager builds"
for dir in "$root"/build/ci-package/*/; do
    if compilers_changed "$dir"; then rm -rf "$dir"; fi
done
KIT_JOBS=$jobs "$root/tests/package_check.sh" "$root/build/ci-package"

# --- Cross suites: Windows x64 under Wine and AArch64 Linux under qemu-user ------------------
# Each runs when its toolchain is present (run.sh installs them on a Debian machine); every
# test binary is started once, since Wine and qemu are slow to start.

# Installs the cross toolchains and the AArch64 test libraries where they are missing.
install_cross_toolchains() {
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "adding the arm64 architecture to dpkg (dpkg --add-architecture arm64)," \
            "for the AArch64 suite's libraries"
        as_root dpkg --add-architecture arm64
    fi
    apt_install g++-mingw-w64-x86-64-posix wine wine64 googletest g++-aarch64-linux-gnu \
        qemu-user libgtest-dev:arm64 liblz4-dev:arm64
}

# Checks that no program is marked as compatible with a hardware shadow stack: the coroutine's
# returns into a copied-back slice would not match one. Argument: a directory of programs.
check_no_shadow_stack_marking() {
    local f
    for f in "$1"/*; do
        [ -f "$f" ] || continue
        if readelf -n "$f" 2>/dev/null | grep -Eq 'SHSTK|GCS'; then
            echo "$f is marked shadow-stack compatible" >&2
            return 1
        fi
    done
}

# Windows x64: GoogleTest built from Debian's sources with MinGW-w64, the kit and its tests
# cross-built, run under Wine on the streams that the native build wrote as fixtures.
cross_suite_windows() {
    local fixtures=$1
    local gtest=$root/build/mingw-gtest
    local toolchain=$root/cmake/x86_64-w64-mingw32.cmake
    export WINEPREFIX=$root/build/wine-prefix WINEDEBUG=-all
    if [ ! -f "$gtest/lib/libgtest.a" ]; then
        cmake -S /usr/src/googletest -B "$root/build/mingw-gtest-build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
            -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
        ninja -C "$root/build/mingw-gtest-build" -j "$jobs" install >/dev/null
    fi
    build "$root/build/ci-windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DKIT_MINGW_PREFIX="$gtest" -DKIT_FIXTURE_DIR="$fixtures"
    wineboot -i >/dev/null 2>&1 || true
    ctest --test-dir "$root/build/ci-windows" -j "$jobs" --output-on-failure
    check_sample_as_native "$root/build/ci-windows" .exe wine
}

# AArch64 Linux: cross-built against the :arm64 packages, run under qemu-user.
cross_suite_aarch64() {
    build "$root/build/ci-aarch64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
    check_no_shadow_stack_marking "$root/build/ci-aarch64/bin"
    ctest --test-dir "$root/build/ci-aarch64" -j "$jobs" --output-on-failure
    check_sample_as_native "$root/build/ci-aarch64" "" qemu-aarch64 -L /usr/aarch64-linux-gnu
}

# Runs the three programs on the bundled sample as a user would, keeping everything they make
# in DIR: the console lines (as lines: a Windows console's "\r\n" read as "\n"), the split set,
# each stream unpacked with its console, and the joined copy, which must equal the sample.
# Arguments: DIR, the programs' directory, their file suffix, then the runner's words if any.
sample_run() {
    local dir=$1 bin=$2 ext=$3 f
    shift 3
    rm -rf "$dir"
    mkdir -p "$dir/streams"
    "$@" "$bin/extractor$ext" "$root/sample/container.bin" "$dir/plain" "$dir/index" \
        "$dir/streams/" | sed 's/\r$//' >"$dir/console"
    for f in "$dir"/streams/*.raw; do
        "$@" "$bin/unpacker$ext" d "$f" "${f%.raw}.out" | sed 's/\r$//' >"${f%.raw}.console"
    done
    "$@" "$bin/joiner$ext" "$dir/plain" "$dir/index" "$dir/joined" "$dir/streams/"
    cmp "$root/sample/container.bin" "$dir/joined"
}

# A cross build's results on the sample must be the very files that the native build made.
# Arguments: the cross build's directory, then as for sample_run from the suffix on.
check_sample_as_native() {
    local build=$1
    shift
    sample_run "$build/sample-run" "$build/bin" "$@"
    diff -r "$root/build/fixtures/sample" "$build/sample-run"
}

# Both cross suites, each where its toolchain is present after the install; the Windows one
# reads the fixtures that the plain build above wrote.
run_cross_suites() {
    install_cross_toolchains || echo "cross toolchains could not all be installed"
    check_no_shadow_stack_marking "$root/build/ci-release/bin"
    sample_run "$root/build/fixtures/sample" "$root/build/ci-release/bin" ""
    if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
        [ -d /usr/src/googletest ]; then
        echo "== Windows x64 under Wine"
        cross_suite_windows "$root/build/fixtures"
    else
        echo "== Windows x64: no MinGW-w64, Wine or GoogleTest sources; skipped"
    fi
    if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null &&
        [ -f /usr/lib/aarch64-linux-gnu/libgtest.a ]; then
        echo "== AArch64 Linux under qemu"
        cross_suite_aarch64
    else
        echo "== AArch64 Linux: no cross compiler, qemu or arm64 GoogleTest; skipped"
    fi
}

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

run_cross_suites
echo "all test runs passed"
