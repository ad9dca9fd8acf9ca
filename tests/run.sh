#!/usr/bin/env bash
# Runs every test: installs what the tests need when it is missing, then builds and runs the
# suite plain (warnings as errors), under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the coroutine, decoder and programs under valgrind memcheck; then installs the programs and
# makes, unpacks and runs the Debian package. Builds use the compilers named by CC and CXX,
# when set; KIT_JOBS caps the parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}

need=()
for pkg in cmake g++ make ninja-build pkg-config libgtest-dev liblz4-dev lz4 valgrind groff \
    man-db dpkg-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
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
    cmake -S "$root" -B "$dir" "${generator[@]}" -DKIT_WERROR=ON -DBUILD_TESTING=ON "$@" \
        >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
}

echo "== plain build"
build "$root/build/ci-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/ci-release" -j "$jobs" --output-on-failure --no-tests=error

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
build "$root/build/ci-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON
ctest --test-dir "$root/build/ci-sanitize" -j "$jobs" --output-on-failure --no-tests=error

echo "== valgrind memcheck"
"$root/tests/memcheck.sh" "$root/build/ci-release"

echo "== programs alone: install and Debian package"
if compilers_changed "$root/build/ci-package"; then rm -rf "$root/build/ci-package"; fi
KIT_JOBS=$jobs "$root/tests/package_check.sh" "$root/build/ci-package"

echo "all test runs passed"
