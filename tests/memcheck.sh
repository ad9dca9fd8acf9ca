#!/usr/bin/env bash
# Runs the coroutine and decoder tests, and the programs on the bundled sample, under
# valgrind memcheck. Any error report fails the run. Argument: a build directory.
set -euo pipefail
build=${1:?usage: memcheck.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
vg=(valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite)

# Death tests fork and abort on purpose; they run in the other builds.
"${vg[@]}" "$build/tests/coro_test" --gtest_filter='-*DeathTest*' --gtest_brief=1
"${vg[@]}" "$build/tests/decoder_test_whole_decode" --gtest_brief=1
"${vg[@]}" "$build/tests/decoder_test_per_block" --gtest_brief=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$build/bin
mkdir "$work/streams"
"${vg[@]}" "$bin/extractor" "$root/sample/container.bin" "$work/plain" "$work/index" \
    "$work/streams/" >/dev/null
for f in "$work"/streams/*.raw; do
    "${vg[@]}" "$bin/unpacker" d "$f" "$f.out" >/dev/null
done
"${vg[@]}" "$bin/lister" "$work/plain" "$work/index" "$work/streams/" >/dev/null
"${vg[@]}" "$bin/lister" --json "$work/plain" "$work/index" "$work/streams/" >/dev/null
"${vg[@]}" "$bin/joiner" "$work/plain" "$work/index" "$work/joined" "$work/streams/"
cmp "$root/sample/container.bin" "$work/joined"
echo "memcheck: no errors"
