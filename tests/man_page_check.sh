#!/usr/bin/env bash
# Renders one manual page with every groff warning on, as man would for a terminal, and fails
# when groff warns or the page comes out empty. Arguments: the groff program and the page.
set -euo pipefail
groff=${1:?usage: man_page_check.sh GROFF PAGE}
page=${2:?usage: man_page_check.sh GROFF PAGE}

warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
lines=$(LC_ALL=C.UTF-8 "$groff" -man -Tutf8 -ww -b "$page" 2>"$warnings" | wc -l)
if [ -s "$warnings" ]; then
    cat "$warnings" >&2
    exit 1
fi
[ "$lines" -gt 0 ] || { echo "$page renders empty" >&2; exit 1; }
