#!/usr/bin/env bash
# Runs every test: installs what the tests need when it is missing, then builds and runs the
# suite plain (warnings as errors), under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the coroutine, decoder and programs under valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

need=()
for pkg in cmake g++ ninja-build pkg-config libgtest-dev liblz4-dev lz4 valgrind; do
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

echo "all test runs passed"
