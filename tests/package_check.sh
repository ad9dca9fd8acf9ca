#!/usr/bin/env bash
# Builds the programs the way a machine with only a compiler, CMake and make would (Makefiles,
# GoogleTest and liblz4 out of sight), installs them into a temporary prefix and makes the
# Debian package, unpacked into a temporary root. Each must hold exactly the programs, their
# manual pages, the format document, the copyright file and the changelog, and its programs
# must pass the sample round trip. Where lintian is installed, it checks the package and any
# error or warning fails, but for the placeholder contact's when KIT_PACKAGE_CONTACT is unset.
#   [KIT_PACKAGE_CONTACT="Name <address>"] tests/package_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: package_check.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Every program has its manual page in man/, and every page there belongs to a program.
programs=()
for page in "$root"/man/*.1; do
    programs+=("$(basename "$page" .1)")
done
docs=(share/doc/lzkit/format.md share/doc/lzkit/copyright share/doc/lzkit/changelog.gz)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "package check: $*" >&2
    exit 1
}

# The files an installation must hold under its prefix, one per line, sorted.
expected_files() {
    for p in "${programs[@]}"; do
        echo "bin/$p"
        echo "share/man/man1/$p.1.gz"
    done
    printf '%s\n' "${docs[@]}"
}

# Checks the files under an installation prefix, its manual pages and its programs.
check_installation() { # check_installation PREFIX WHAT
    local prefix=$1 what=$2
    diff <(expected_files | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' |
        sort) || fail "$what does not hold exactly the programs, manual pages and documents"
    for p in "${programs[@]}"; do
        MANPATH=$prefix/share/man LC_ALL=C.UTF-8 man -P cat "$p" 2>/dev/null |
            grep -qi "^${p}(1)" || fail "man $p shows no page from $what"
    done
    "$root/sample/run.sh" "$prefix/bin" "$work/run-$what" >/dev/null ||
        fail "the sample round trip failed with the programs from $what"
}

configure_log=$work/configure.log
# Without a contact the build's own default holds, even where an earlier run gave one.
contact=${KIT_PACKAGE_CONTACT:-}
contact_option=(-UKIT_PACKAGE_CONTACT)
[ -z "$contact" ] || contact_option=(-DKIT_PACKAGE_CONTACT="$contact")
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DKIT_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    "${contact_option[@]}" >"$configure_log"
grep -q "Tests are off" "$configure_log" || fail "configure did not say that tests are off"
cmake --build "$build" -j "$jobs" >/dev/null

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_installation "$work/prefix" install
echo "cmake --install: ${programs[*]} and their manual pages; sample round trip passed"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
version=$(sed -n 's/^project(lzkit VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
head -n 1 "$root/CHANGELOG" | grep -q "^lzkit ($version) " ||
    fail "the changelog's latest entry is not for version $version"
dpkg -x "$deb" "$work/root"
check_installation "$work/root/usr" package
echo "$(basename "$deb"): $(dpkg -c "$deb" | grep -c '^-') files; sample round trip passed"

# The placeholder contact's own tags are the only ones let through, and only when no contact
# was given.
if command -v lintian >/dev/null; then
    allowed='^$'
    [ -n "$contact" ] || allowed='^[EW]: lzkit: bogus-mail-host(-in-debian-changelog)? '
    lintian --pedantic -I "$deb" >"$work/lintian.log" 2>/dev/null || true
    sed 's/^/  /' "$work/lintian.log"
    if grep -E '^[EW]: ' "$work/lintian.log" | grep -Evq "$allowed"; then
        fail "lintian reports errors or warnings"
    fi
    if [ -n "$contact" ]; then
        echo "lintian: no errors or warnings"
    else
        echo "lintian: no errors or warnings but the placeholder contact's (KIT_PACKAGE_CONTACT)"
    fi
else
    echo "lintian is not installed; package not checked with it"
fi
