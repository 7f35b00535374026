#!/usr/bin/env bash
# The Debian package as an organizer gets it: made from this build tree with CPack, its control
# fields and file list read with dpkg-deb, its dependencies checked against the libraries its
# binaries load and against the packages that only building and testing need (the groups of
# scripts/bootstrap), and its tree unpacked to make a contest folder with the tools it holds
# and start the contest from there.
#
#   check_package.sh <build dir> <source dir>
#
# Exit status: 0 pass, 1 fail, 77 skipped (dpkg-deb or cpack missing).
set -euo pipefail

build_dir=$1
source_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "package test: $*" >&2
    exit 1
}

for tool in cpack dpkg-deb dpkg readelf ldd; do
    command -v "$tool" >/dev/null || { echo "package test: $tool is missing; skipped" >&2; exit 77; }
done

# ---- Making it ----------------------------------------------------------------------------

cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^project(tavrel VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n "$version" ]] || fail "no version in the project() line of CMakeLists.txt"
deb="$scratch/out/tavrel_${version}_amd64.deb"
[[ -f "$deb" ]] || fail "cpack made no $(basename "$deb"): $(ls "$scratch/out")"

# ---- Control fields -----------------------------------------------------------------------

field() {
    dpkg-deb -f "$deb" "$1"
}
[[ "$(field Package)" == tavrel ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), the project's is $version"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"

# The package names in Depends, without versions; alternatives each count.
mapfile -t depends < <(field Depends | tr ',|' '\n\n' | sed -E 's/^ +//; s/[ (].*//' | grep -v '^$')
((${#depends[@]} > 0)) || fail "no Depends field"
only_for_building=$(for group in build package test bench; do "$source_dir/scripts/bootstrap" --list "$group"; done)
for package in "${depends[@]}"; do
    [[ "$package" != *-dev ]] || fail "depends on the development package $package"
    ! grep -qxF -- "$package" <<<"$only_for_building" || fail "depends on $package, which only building or testing needs"
done
# The program opens Pango itself at its first text layout, where dpkg-shlibdeps cannot see it.
printf '%s\n' "${depends[@]}" | grep -qxF libpangocairo-1.0-0 ||
    fail "Depends does not name libpangocairo-1.0-0, which text layouts open"

# ---- Files --------------------------------------------------------------------------------

dpkg-deb -c "$deb" >"$scratch/listing"
awk '{print $6}' "$scratch/listing" | sed 's|^\./||; s|/$||' | sort >"$scratch/files"
expected=(usr/bin/tavrel usr/bin/tavrel-pack usr/bin/tavrel-results usr/bin/tavrel-dev usr/lib/tavrel/tavrel
    usr/lib/tavrel/data_demo.bin usr/lib/tavrel/demo_round.bin usr/share/doc/tavrel/README.md)
for doc in "$source_dir"/docs/*.md; do
    expected+=("usr/share/doc/tavrel/docs/$(basename "$doc")")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$scratch/files" || fail "the package lacks $path"
done
# Nothing else: no tests, benchmarks or build helpers.
if unexpected=$(grep -vE '^(usr|usr/bin|usr/lib|usr/lib/tavrel|usr/share|usr/share/doc)$|^usr/bin/tavrel|^usr/lib/tavrel/|^usr/share/doc/tavrel(/|$)' "$scratch/files"); then
    fail "unexpected files in the package: $unexpected"
fi
grep -E '_test|bench_|demo_make_pictures' "$scratch/files" && fail "test or build programs in the package"
grep -qF './usr/bin/tavrel -> ../lib/tavrel/tavrel' "$scratch/listing" ||
    fail "/usr/bin/tavrel is not a relative link to the program"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# Every library a binary loads directly comes from a package that Depends names.
for binary in usr/lib/tavrel/tavrel usr/bin/tavrel-pack usr/bin/tavrel-results usr/bin/tavrel-dev; do
    while read -r library; do
        path=$(ldd "$root/$binary" | awk -v lib="$library" '$1 == lib {print $3}')
        [[ -n "$path" && -e "$path" ]] || fail "$binary needs $library, which is not found here"
        owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null ||
            dpkg -S "/usr$path" 2>/dev/null) || fail "no installed package holds $path ($binary)"
        owner=${owner%%:*}
        printf '%s\n' "${depends[@]}" | grep -qxF -- "$owner" ||
            fail "$binary loads $library from $owner, which Depends does not name (${depends[*]})"
    done < <(readelf -d "$root/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# ---- A contest folder made with the unpacked tools ---------------------------------------

[[ "$("$root/usr/bin/tavrel" --version)" == "tavrel $version" ]] || fail "tavrel --version: $("$root/usr/bin/tavrel" --version)"
for tool in tavrel-pack tavrel-results tavrel-dev; do
    [[ "$("$root/usr/bin/$tool" --version)" == "$tool $version" ]] || fail "$tool --version"
done

mkdir -p "$scratch/src/base" "$scratch/src/round" "$scratch/contest"
cat >"$scratch/src/base/Tavrel_main.lua" <<'LUA'
function setup()
    local key = application:key_from_password("Round_2")
    assert(application:try_chain_vfs_encrypted("round2.bin", key), "round2.bin did not open")
    application:load_script("round.lua")
end
LUA
echo 'Log.info("package test: the contest and its round started")' >"$scratch/src/round/round.lua"
"$root/usr/bin/tavrel-pack" pack "$scratch/src/base" "$scratch/contest/data_base.bin" >/dev/null
"$root/usr/bin/tavrel-pack" pack "$scratch/src/round" "$scratch/contest/round2.bin" --password Round_2 >/dev/null
# The tools find the program beside them, through /usr/bin/tavrel.
"$root/usr/bin/tavrel-pack" bundle "$scratch/contest" "$scratch/seat" >/dev/null
[[ "$(stat -c %i "$scratch/seat/tavrel")" == "$(stat -c %i "$root/usr/lib/tavrel/tavrel")" ]] ||
    fail "the folder's program is not a hard link to the package's"
status=0
output=$(cd / && SDL_VIDEODRIVER=dummy "$scratch/seat/start.sh" 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "the contest folder's program ended with $status: $output"
grep -qF '[INF] lua: package test: the contest and its round started' <<<"$output" ||
    fail "the contest folder's program did not run its contest: $output"

# ---- apt can resolve the dependencies ------------------------------------------------------

if command -v apt-get >/dev/null; then
    # A simulation changes nothing, so it takes no lock: another installation cannot fail it.
    apt-get install --simulate -o Debug::NoLocking=1 --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package (simulated)"; }
fi
echo "package test: $(basename "$deb") passed (Depends: $(field Depends))"
