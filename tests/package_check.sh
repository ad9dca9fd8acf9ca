#!/usr/bin/env bash
# Builds the programs the way a machine with only a compiler, CMake and make would (Makefiles,
# GoogleTest and pkg-config out of sight, so no carver), then as a packager would where liblz4
# is installed (GoogleTest still out of sight, the carver built); each time installs them into a
# temporary prefix and makes the Debian package, unpacked into a temporary root. Each must hold exactly the programs, their
# manual pages, the format document, the copyright file and the changelog, and its programs
# must pass the sample round trip. Where lintian is installed, it checks the package and any
# error or warning fails, but for the placeholder contact's when KIT_PACKAGE_CONTACT is unset.
#   [KIT_PACKAGE_CONTACT="Name <address>"] tests/package_check.sh BUILD_DIR
# The two builds go to BUILD_DIR/programs-alone and BUILD_DIR/with-liblz4.
set -euo pipefail
build=${1:?usage: package_check.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}
fail() {
    echo "package check: $*" >&2
    exit 1
}

# Every program has its manual page in man/, and every page there belongs to a program; the
# carver is built only where liblz4 is found, as configure says.
all_programs=()
for page in "$root"/man/*.1; do
    all_programs+=("$(basename "$page" .1)")
done
docs=(share/doc/lzkit/format.md share/doc/lzkit/copyright share/doc/lzkit/changelog.gz)
version=$(sed -n 's/^project(lzkit VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
head -n 1 "$root/CHANGELOG" | grep -q "^lzkit ($version) " ||
    fail "the changelog's latest entry is not for version $version"
# Without a contact the build's own default holds, even where an earlier run gave one.
contact=${KIT_PACKAGE_CONTACT:-}
contact_option=(-UKIT_PACKAGE_CONTACT)
[ -z "$contact" ] || contact_option=(-DKIT_PACKAGE_CONTACT="$contact")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

# lintian on the package: the placeholder contact's own tags are the only ones let through, and
# only when no contact was given.
check_with_lintian() { # check_with_lintian DEB
    local deb=$1 allowed='^$'
    if ! command -v lintian >/dev/null; then
        echo "lintian is not installed; package not checked with it"
        return
    fi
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
}

# Configures and builds, installs and checks the installation, then makes, unpacks and checks
# the package. Arguments: the build directory, a name for the run, further cmake options.
check_build() { # check_build DIR WHAT [cmake options...]
    local dir=$1 what=$2 p
    shift 2
    local log=$work/$what
    mkdir -p "$log"
    cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DKIT_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "${contact_option[@]}" "$@" >"$log/configure.log"
    grep -q "Tests are off" "$log/configure.log" || fail "configure did not say that tests are off"
    programs=()
    for p in "${all_programs[@]}"; do
        if [ "$p" = carver ] && grep -q "carver: not built" "$log/configure.log"; then continue; fi
        programs+=("$p")
    done
    cmake --build "$dir" -j "$jobs" >/dev/null

    cmake --install "$dir" --prefix "$log/prefix" >/dev/null
    check_installation "$log/prefix" "$what-install"
    echo "$what: cmake --install: ${programs[*]} and their manual pages; sample round trip passed"

    cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$log/package" >"$log/cpack.log" 2>&1 ||
        { cat "$log/cpack.log" >&2; fail "cpack failed"; }
    local debs=("$log"/package/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
    local deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
    if [[ " ${programs[*]} " == *" carver "* ]]; then
        dpkg-deb -f "$deb" Depends | grep -q liblz4 || fail "the package with the carver needs liblz4"
    fi
    dpkg -x "$deb" "$log/root"
    check_installation "$log/root/usr" "$what-package"
    echo "$what: $(basename "$deb"): $(dpkg -c "$deb" | grep -c '^-') files; sample round trip passed"
    check_with_lintian "$deb"
}

check_build "$build/programs-alone" programs-alone -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
if pkg-config --exists liblz4 2>/dev/null; then
    check_build "$build/with-liblz4" with-liblz4
else
    echo "with-liblz4: liblz4 is not installed; the package with the carver is not checked"
fi
