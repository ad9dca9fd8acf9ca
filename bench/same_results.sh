#!/usr/bin/env bash
# Runs two extractor builds over the same inputs with the same parameters and fails unless
# their console bytes, exit codes and split sets are identical; for checking that a change to
# the scan changes nothing but its speed. Run by hand, never as a test:
#   bench/same_results.sh REFERENCE_EXTRACTOR EXTRACTOR [--env VAR=VALUE]... INPUT...
# Each input runs with the default parameters and with extreme ones (entropy thresholds of 0,
# 7.0 and 8; min1 of 0, 1, 131072, 200000, 262143 and -1, the middle two also at threshold 0;
# a stream-file prefix without a slash). --env sets a variable for the second build only, such
# as a test build's choice of scan form.
set -euo pipefail

usage() { sed -n 's/^#   //p' "$0" >&2; exit 1; }
(($# >= 3)) || usage
ref=$(realpath "$1") kit=$(realpath "$2")
shift 2
kit_env=()
while [[ ${1:-} == --env ]]; do kit_env+=("${2:?}"); shift 2; done
(($#)) || usage

# prefix min0 min1 min2 entropy; an empty field keeps the default, and so does everything after
# the last given field.
readonly parameter_sets=(
    ""
    "streams/ 99999 4096 10 0"
    "streams/ 99999 4096 10 7.0"
    "streams/ 99999 4096 10 8"
    "streams/ 99999 0"
    "streams/ 99999 1"
    "streams/ 99999 131072"
    "streams/ 99999 131072 10 0"
    "streams/ 99999 200000 10 0"
    "streams/ 99999 262143"
    "streams/ 99999 -1"
    "streams/odd.name_"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# run SIDE PROGRAM INPUT PARAMS...: the split set and console of one run, in work/SIDE.
run() {
    local side=$1 program=$2 input=$3
    shift 3
    rm -rf "${work:?}/$side" && mkdir -p "$work/$side/streams"
    local status=0
    if [[ $side == kit ]]; then
        (cd "$work/$side" && env "${kit_env[@]}" "$program" "$input" plain index "$@" >console 2>&1) ||
            status=$?
    else
        (cd "$work/$side" && "$program" "$input" plain index "$@" >console 2>&1) || status=$?
    fi
    echo "$status" >"$work/$side/exit"
}
for input in "$@"; do
    input=$(realpath "$input")
    for set in "${parameter_sets[@]}"; do
        # shellcheck disable=SC2086 # the parameters are words on purpose
        run ref "$ref" "$input" $set
        # shellcheck disable=SC2086
        run kit "$kit" "$input" $set
        if diff -r "$work/ref" "$work/kit" >/dev/null; then
            echo "same: $(basename "$input") [${set:-defaults}]"
        else
            echo "DIFFERENT: $(basename "$input") [${set:-defaults}]"
            failed=1
        fi
    done
done
exit "$failed"
