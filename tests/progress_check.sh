#!/usr/bin/env bash
# The progress line of the extractor, the lister and the carver (where it is built): drawn where standard error is a terminal
# (a pseudo-terminal that script(1) provides), and not one byte of it where standard error is
# a file, with standard output the same either way. The inputs come through a pipe that pauses,
# so that each run lasts long enough for a line to be drawn.
#   tests/progress_check.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$(cd "${1:?usage: progress_check.sh BIN_DIR WORK_DIR}" && pwd)
work=${2:?usage: progress_check.sh BIN_DIR WORK_DIR}
sample=$(cd "$(dirname "$0")/.." && pwd)/sample/container.bin
pause=0.7 # longer than the line waits before it is first drawn

fail() {
    echo "progress check: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/streams"
cd "$work"
head -c 200000 /dev/urandom >noise
# The extractor's input: noise, a pause, then the bundled sample with its two streams.
extractor_input="{ head -c 100000 noise; sleep $pause; cat '$sample'; }"
extractor_run="$extractor_input | '$bin/extractor' /dev/stdin plain index streams/"
# The lister's gap index: three entries, a pause after each of the first two.
lister_run="{ printf '\\0\\0\\0\\0'; sleep $pause; printf '\\0\\0\\0\\0'; sleep $pause; \
printf '\\0\\0\\0\\0'; } | '$bin/lister' noise /dev/stdin missing/"

# The carver's input: the extractor's, through a pipe as well.
carver_run="$extractor_input | '$bin/carver' /dev/stdin"
programs=(extractor lister)
[ -x "$bin/carver" ] && programs+=(carver)

# Runs the command under a pseudo-terminal; its standard output and error, as the terminal
# got them, go to the file named.
on_terminal() { # on_terminal FILE COMMAND
    script -qec "$2" /dev/null </dev/null >"$1"
}

# What remains of a terminal's bytes once the progress lines and their erasing are taken out,
# with the terminal's line ends made plain again.
without_progress() { # without_progress FILE PROGRAM
    tr -d '\b' <"$1" | sed -E "s/\r$2: [^\r]*//g; s/\r +\r//g; s/\r$//"
}

for program in "${programs[@]}"; do
    run_var=${program}_run
    on_terminal "$program.tty" "${!run_var}" || fail "$program failed on a terminal"
    grep -aq "$program: .*, [0-9]* streams" "$program.tty" ||
        fail "$program showed no progress line on a terminal"
    # Standard output on the terminal, standard error to a file: no byte there.
    on_terminal "$program.out-tty" "${!run_var} 2>$program.err" ||
        fail "$program failed with standard error in a file"
    [ ! -s "$program.err" ] || fail "$program wrote to standard error, a file: $(cat "$program.err")"
    # No terminal at all: the very bytes that the terminal showed, less the progress line.
    bash -c "${!run_var}" >"$program.plain" 2>"$program.err" || fail "$program failed"
    [ ! -s "$program.err" ] || fail "$program wrote to standard error without a terminal"
    without_progress "$program.tty" "$program" >"$program.tty-plain"
    cmp -s "$program.plain" "$program.tty-plain" ||
        fail "$program's standard output differs on a terminal: $(diff "$program.plain" \
            "$program.tty-plain" | head -n 5)"
done
grep -q '^beg=' extractor.plain || fail "the extractor found no stream in its test input"
echo "progress line (${programs[*]}): shown on a terminal only, standard output unchanged"
