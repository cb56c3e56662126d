#!/usr/bin/env bash
# Tests the two packages the way a user takes them, without root: makes them
# (scripts/make-packages.sh), then
#   the .deb: its fields, its files and their owners and modes, Depends
#     against the libraries the binary links; unpacked (dpkg-deb -x), the
#     binary's version and its picture of two passes against the known
#     answer, and the manual page as man finds and reads it, with every
#     option of --help;
#   the zip: its files; unpacked into a folder whose name has spaces and
#     Japanese letters, the version in Vesk.exe's resources, and Vesk.exe
#     started from there under Wine, on a virtual display of its own, until
#     its window titled Vesk shows, then closed; and again by hand (none of
#     the scripts' variables but the prefix's, a HOME of its own), which it
#     must leave empty: no menu folders of Wine's.
# Installing the .deb into a clean Debian needs root: the fresh-machine check
# (scripts/fresh-machine-check.sh) does that. Leaves what it unpacked in
# build/package-test/ and exits non-zero if any check failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-deps.sh test || exit 1

# The zip is made from build/windows and Vesk.exe runs in the end-to-end
# suite's Wine prefix: one run at a time (vesk_script_build_locked says why).
source scripts/wine-lib.sh
vesk_script_build_locked test-packages "$0" "$@"

# Packages of another version, as an earlier make leaves them: the make must
# leave this version's alone, so that no stray one is handed out or
# installed in its place (the fresh-machine check takes what is there).
mkdir -p build/packages
: >build/packages/vesk-render_0.0.1_amd64.deb
: >build/packages/Vesk-0.0.1-win64.zip
scripts/make-packages.sh >/dev/null || { echo "test-packages: the packages could not be made" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
deb=$root/build/packages/vesk-render_${version}_$(dpkg --print-architecture).deb
zip=$root/build/packages/Vesk-${version}-win64.zip
work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"

failed=0
ok() { echo "test-packages: ok: $*"; }
fail() { echo "test-packages: FAILED: $*" >&2; failed=$((failed + 1)); }
# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: expected '$2', found '$3'"; fi
}

expect "build/packages holds this version's two packages alone" \
    "$(printf '%s\n' "${deb##*/}" "${zip##*/}" | LC_ALL=C sort)" "$(ls -A build/packages | LC_ALL=C sort)"

for f in "$deb" "$zip"; do
    [ -f "$f" ] || { echo "test-packages: no ${f#"$root"/} for version $version" >&2; exit 1; }
done

echo "=== ${deb#"$root"/}"
expect "package name" vesk-render "$(dpkg-deb -f "$deb" Package)"
expect "package version" "$version" "$(dpkg-deb -f "$deb" Version)"
expect "architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
# Every file, with its mode and owner; directories aside.
expected_files='-rw-r--r-- root/root ./usr/share/doc/vesk-render/README.md
-rw-r--r-- root/root ./usr/share/doc/vesk-render/copyright
-rw-r--r-- root/root ./usr/share/man/man1/vesk-render.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vesk-render-slurm.1.gz
-rwxr-xr-x root/root ./usr/bin/vesk-render
-rwxr-xr-x root/root ./usr/bin/vesk-render-slurm'
expect "files, modes and owners" "$(sort <<<"$expected_files")" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)"

unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
bin=$unpacked/usr/bin/vesk-render

# Depends: the run-time package of each library the binary links, and no
# package of the build.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }')
# The library as the loader finds it here: dpkg knows it by that path, and
# the same name may be another architecture's elsewhere (/lib32).
for soname in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$bin" | awk -v n="$soname" '$1 == n { print $3 }')
    owner=$( { dpkg -S "$path" || dpkg -S "$(realpath "$path")"; } 2>/dev/null | head -1 | cut -d: -f1)
    if [ -z "$owner" ]; then
        fail "no installed package holds $soname, which vesk-render links"
    elif grep -qx "$owner" <<<"$depends"; then
        ok "Depends names $owner for $soname"
    else
        fail "Depends ($(echo $depends)) does not name $owner, which holds $soname"
    fi
done
dev=$(grep -E -e '-dev$|^(gcc|g\+\+|cmake)' <<<"$depends" || true)
expect "no package of the build in Depends" "" "$dev"

expect "--version" "vesk-render $version" "$("$bin" --version)"
mkdir -p "$work/render"
if (cd "$work/render" && "$bin" --passes 2 --quiet >summary.txt); then
    summary=$(cat "$work/render/summary.txt")
    expect "summary line" "vesk-render: 2 passes" "${summary%% in *}"
    python3 tests/packages/picture_hash.py "$work/render/vesk.png" 2 >/dev/null &&
        ok "the picture of two passes" || fail "the picture of two passes"
else
    fail "vesk-render --passes 2 exited with $?"
fi
cmp -s "$unpacked/usr/share/doc/vesk-render/copyright" LICENSE && ok "copyright is LICENSE" || fail "copyright differs from LICENSE"
cmp -s "$unpacked/usr/share/doc/vesk-render/README.md" README.md && ok "README" || fail "README.md differs from the source's"

page=$unpacked/usr/share/man/man1/vesk-render.1.gz
expect "man -w vesk-render" "$page" "$(MANPATH=$unpacked/usr/share/man man -w vesk-render 2>&1)"
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
expect "the manual page reads without warnings" "" "$warnings"
expect "the manual page's version" "vesk-render $version" \
    "$(zcat "$page" | sed -n 's/^\.TH [^"]*"[^"]*" "\([^"]*\)".*/\1/p')"
# Each entry under OPTIONS, as the line after .TP names it, against the
# options --help lists.
page_options=$(zcat "$page" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | sed -n '/^\.TP/{n;p}' |
    sed 's/\\-/-/g' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
help_options=$("$bin" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\1\2/p' |
    tr ',' '\n' | tr -d ' ' | sort -u)
[ -n "$help_options" ] || fail "no option found in --help"
expect "the manual page's options are those of --help" "$(echo $help_options)" "$(echo $page_options)"

# vesk-render-slurm: Slurm's client suggested, its version, its page's options.
expect "Suggests" slurm-client "$(dpkg-deb -f "$deb" Suggests)"
slurm=$unpacked/usr/bin/vesk-render-slurm
expect "vesk-render-slurm --version" "vesk-render-slurm $version" "$("$slurm" --version)"
page=$unpacked/usr/share/man/man1/vesk-render-slurm.1.gz
expect "man -w vesk-render-slurm" "$page" "$(MANPATH=$unpacked/usr/share/man man -w vesk-render-slurm 2>&1)"
expect "vesk-render-slurm's manual page reads without warnings" "" "$(man --warnings -l "$page" 2>&1 >/dev/null)"
page_options=$(zcat "$page" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | sed -n '/^\.TP/{n;p}' |
    sed 's/\\-/-/g' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
help_options=$("$slurm" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\1\2/p' |
    tr ',' '\n' | tr -d ' ' | sort -u)
expect "vesk-render-slurm's manual page's options are those of --help" "$(echo $help_options)" "$(echo $page_options)"

echo "=== ${zip#"$root"/}"
top=Vesk-$version-win64
expect "zip entries" "$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/Vesk.exe" "$top/japanese-fonts.reg")" \
    "$(unzip -Z1 "$zip" | LC_ALL=C sort)"
# Where a user on a Japanese Windows might unpack it.
folder="$work/山田 太郎のダウンロード/新しい フォルダー"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
program_dir=$folder/$top
cmp -s "$program_dir/LICENSE.txt" LICENSE && ok "LICENSE.txt" || fail "LICENSE.txt differs from LICENSE"
cmp -s "$program_dir/README.txt" docs/zip/README.txt && ok "README.txt" || fail "README.txt differs from docs/zip/README.txt"
# Plain text: no Markdown link or picture (the zip holds none of them).
expect "README.txt has no Markdown links" "" "$(grep -nE '\]\(|!\[' "$program_dir/README.txt")"
# The font substitution a user imports: the one every prefix of Vesk's gets.
reg_fonts=$(iconv -f utf-16 -t utf-8 "$program_dir/japanese-fonts.reg" | tr -d '\r' |
    sed -n '/^\[.*FontSubstitutes\]$/,/^$/p')
prefix_fonts=$(printf '%s' "$VESK_REGISTRY_TEXT" | sed -n '/^\[.*FontSubstitutes\]$/,/^$/p')
[ -n "$reg_fonts" ] && [ "$reg_fonts" = "$prefix_fonts" ] && ok "japanese-fonts.reg holds the prefixes' font substitution" ||
    fail "japanese-fonts.reg's font substitution ('$reg_fonts') is not the prefixes' ('$prefix_fonts')"
# The version block and the About box's line as UTF-16 texts in the resources.
python3 - "$program_dir/Vesk.exe" "$version" <<'EOF' && ok "Vesk.exe's resources show version $version" || fail "Vesk.exe's resources lack version $version"
import sys
exe, version = open(sys.argv[1], 'rb').read(), (sys.argv[2].split('.') + ['0'] * 4)[:4]
texts = ['FileVersion', ', '.join(version), 'Vesk Version %s.%s' % tuple(version[:2])]
missing = [t for t in texts if (t + '\0').encode('utf-16-le') not in exe]
if missing:
    print('not in Vesk.exe: %s' % missing, file=sys.stderr)
sys.exit(1 if missing else 0)
EOF

# Vesk.exe started from its own folder, as a double click starts it, with
# the environment before it (ENV... for env), until its window titled Vesk
# shows; then closed as the close box closes it. LABEL names the run.
show_and_close() {
    local label=$1 program window status
    shift
    (cd "$program_dir" && exec env "$@" timeout 60 wine Vesk.exe </dev/null >"$work/wine.log" 2>&1) &
    program=$!
    window=
    for _ in $(seq 60); do
        window=$(timeout 5 xdotool search --onlyvisible --name '^Vesk$' 2>/dev/null | head -1)
        [ -n "$window" ] && break
        kill -0 $program 2>/dev/null || break
        sleep 0.5
    done
    if [ -n "$window" ]; then
        ok "$label: shows its window titled Vesk"
        timeout 10 wmctrl -i -c "$window"
        status=0
        for _ in $(seq 100); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
        if kill -0 $program 2>/dev/null; then
            fail "$label: still runs 10 s after its window was closed"
            kill $program 2>/dev/null
        else
            wait $program || status=$?
            expect "$label: exit status after closing" 0 "$status"
        fi
    else
        wait $program 2>/dev/null
        fail "$label: no window titled Vesk appeared (exit $?; see ${work#"$root"/}/wine.log)"
    fi
}

# In the end-to-end suite's folder, whose prefix is then made once for both.
if vesk_session_start "$root/build/e2e"; then
    show_and_close "Vesk.exe from '${program_dir#"$work"/}'"
    # By hand, as the README says: the prefix's server ended, and none of the
    # scripts' variables but the prefix, the display and the locale, with a
    # HOME of its own. The prefix's own settings must keep the menu builder
    # from making the desktop's menu folders there.
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    home=$work/home
    mkdir -p "$home"
    show_and_close "Vesk.exe started by hand" -i PATH="$PATH" HOME="$home" DISPLAY="$DISPLAY" \
        WINEPREFIX="$WINEPREFIX" LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    expect "nothing made in HOME by Vesk.exe started by hand" "" "$(cd "$home" && find . -mindepth 1 | sort)"
else
    fail "the Wine session for Vesk.exe did not start"
fi

echo
if [ $failed -gt 0 ]; then
    echo "test-packages: $failed checks failed"
    exit 1
fi
echo "test-packages: every check passed"
