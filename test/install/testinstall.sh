#!/usr/bin/env bash
# The installed tree runs on its own: installs the build into a temporary prefix, checks that no
# installed program or library looks into the build folder for what it loads, checks the manual pages,
# the desktop entry and the package's control data, and runs the installed programs: the desktop
# program's help and version without a display, the command-line client's help and one sync against
# the test server that it finds its plug-ins and exclude list for.
# Usage: testinstall.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(tail -n 5 "$work/install.log")"

lib=$(find "$prefix/lib" -type d -name merrixdesk | head -n 1)
[ -n "$lib" ] || fail "no private library folder under $prefix/lib"
desktop_entry=$(find "$prefix/share/applications" -name '*.desktop' | head -n 1)
for file in bin/merrixdesk bin/merrixdeskcmd share/merrixdesk/sync-exclude.lst share/merrixdesk/i18n/client_en_GB.qm \
    share/doc/merrixdesk/copyright \
    share/doc/merrixdesk/changelog.gz; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ -n "$desktop_entry" ] || fail "no desktop entry installed"
grep -qx 'MimeType=x-scheme-handler/palvor;' "$desktop_entry" || fail "the desktop entry does not handle palvor:// links"
icon=$(sed -n 's/^Icon=//p' "$desktop_entry")
for size in scalable 16x16 32x32 48x48 128x128 256x256; do
    ls "$prefix/share/icons/hicolor/$size/apps/$icon".* >/dev/null 2>&1 || fail "no $size icon named $icon"
done
ls "$lib"/libmerrixdesk_tirvo.so* "$lib"/libmerrixdesksync.so* "$lib"/libmerrixdeskgui.so* >/dev/null ||
    fail "the private libraries are not in $lib"
plugin=$(ls "$lib"/plugins/*vfs_suffix*.so 2>/dev/null | head -n 1)
[ -n "$plugin" ] || fail "the virtual-files plug-in is not in $lib/plugins"
sound_plugin=$(ls "$lib"/plugins/*sound_multimedia*.so 2>/dev/null | head -n 1)
[ -n "$sound_plugin" ] || fail "the audio plug-in is not in $lib/plugins"

# What the Debian package's checker asks of the installed files (tools/package runs the checker itself
# on a release build): a manual page for each program that man formats without a complaint and whose
# NAME line the whatis index takes, and a valid desktop entry with search keywords.
for program in merrixdesk merrixdeskcmd; do
    page=$prefix/share/man/man1/$program.1.gz
    [ -e "$page" ] || fail "no manual page for $program"
    complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$complaints" ] || fail "man complains about the manual page of $program: $complaints"
    lexgrog "$page" | grep -qF "\"$program - " || fail "the manual page of $program has no NAME line: $(lexgrog "$page")"
    zcat "$page" | grep -qx '\.SH OPTIONS' || fail "the manual page of $program lists no options"
    ! zcat "$page" | grep -q '^: ' || fail "an option text of the manual page of $program starts with \": \""
    zcat "$page" | grep -q '^\.TH .* "[a-z]* [0-9.]*" "User Commands"$' ||
        fail "the title of the manual page of $program names no plain version: $(zcat "$page" | grep '^\.TH')"
done
desktop-file-validate "$desktop_entry" || fail "the desktop entry is not valid"
grep -q '^Keywords=.' "$desktop_entry" || fail "the desktop entry has no keywords"

# Nothing installed finds its libraries through the build folder: neither its own search path nor the
# libraries the loader resolves.
for file in "$prefix"/bin/* "$lib"/*.so* "$plugin" "$sound_plugin"; do
    if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$file searches the build folder: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
    fi
    if env -u LD_LIBRARY_PATH ldd "$file" | grep -qF "$build"; then
        fail "$file loads from the build folder: $(ldd "$file" | grep -F "$build")"
    fi
done

run() { env -u LD_LIBRARY_PATH -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$@"; }
mkdir -p "$work/home"
run "$prefix/bin/merrixdesk" --version >"$work/version.txt" 2>"$work/version.err" ||
    fail "merrixdesk --version: $(cat "$work/version.err")"
grep -q '^Palvor Merrix version ' "$work/version.txt" || fail "merrixdesk --version printed: $(head -c 300 "$work/version.txt")"
# The package's control file: its version sorts as Debian's rules expect, at the release number
# ("33.0.7stable" would sort above "33.0.7") and above its pre-releases; the trigger that takes in the
# desktop entry's scheme handler comes from a package it depends on.
release=$(sed -n 's/^Palvor Merrix version \([0-9.]*\).*/\1/p' "$work/version.txt")
package_version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
dpkg --compare-versions "$package_version" le "$release" && dpkg --compare-versions "$package_version" gt "$release~" ||
    fail "the package version $package_version does not sort as the release $release"
depends=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_DEPENDS "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
case ", $depends," in
*", desktop-file-utils,"*) ;;
*) fail "the package does not depend on desktop-file-utils: $depends" ;;
esac
run "$prefix/bin/merrixdesk" --help >"$work/help.txt" 2>&1 || fail "merrixdesk --help: $(head -c 300 "$work/help.txt")"
grep -q -- '--help' "$work/help.txt" || fail "merrixdesk --help printed no help"
run "$prefix/bin/merrixdeskcmd" --help >"$work/cmdhelp.txt" 2>&1 || fail "merrixdeskcmd --help: $(head -c 300 "$work/cmdhelp.txt")"
grep -q 'merrixdeskcmd' "$work/cmdhelp.txt" || fail "merrixdeskcmd --help printed no help"

# One sync of the installed command-line client, and one of the installed desktop program with virtual
# files (its plug-in found in the installed tree), with the test server (a development tool, not installed).
# The server has a call notification from its start, which the desktop program rings through its
# audio plug-in, also found in the installed tree (silent here, without a sound server).
source "$(dirname "$0")/../../tools/desktopsession.sh"
trap 'stop_everything; cleanup' EXIT
bin=$build/bin
mkdir -p "$work/local" "$work/server"
printf 'installed\n' >"$work/local/hello.txt"
printf 'notifications on\nnotifications add call\n' >"$work/server.commands"
server_input=$work/server.commands start_test_server "$work/server.log" --user alice "$work/server"
bin=$prefix/bin
KUV_USER=$server_user KUV_PASSWORD=$server_password run "$prefix/bin/merrixdeskcmd" --non-interactive \
    "$work/local" "$server_url" >"$work/sync.log" 2>&1 ||
    fail "the installed merrixdeskcmd did not sync: $(tail -n 20 "$work/sync.log")"
cmp -s "$work/local/hello.txt" "$work/server/hello.txt" || fail "hello.txt did not reach the server"

home=$work/desktop
setup_desktop_account "$home" "$work/desktop.log" "$work/desktop-folder" --isvfsenabled 1 ||
    fail "the installed merrixdesk did not set up its account: $(tail -n 20 "$home/output.log")"
start_desktop "$home" --logfile "$work/desktop.log" --logflush
_placeholder() { [ -e "$work/desktop-folder/hello.txt.PalvorMerrix_virtual" ]; }
wait_until 60 _placeholder ||
    fail "the installed merrixdesk made no placeholder: $(grep -i -m 5 'plugin\|vfs' "$work/desktop.log")"
grep -qF "Created VFS instance from plugin \"$prefix/" "$work/desktop.log" ||
    fail "the plug-in did not come from the installed tree: $(grep -m 3 'VFS instance' "$work/desktop.log")"
_rang() { grep -qF 'Audio output from plugin' "$work/desktop.log"; }
wait_until 60 _rang || fail "the call did not ring: $(grep -i -m 5 'audio\|sound\|call' "$work/desktop.log")"
grep -qF "Audio output from plugin \"$prefix/" "$work/desktop.log" ||
    fail "the audio plug-in did not come from the installed tree: $(grep -m 3 'Audio output' "$work/desktop.log")"
quit_desktop "$home" || fail "the installed merrixdesk did not quit cleanly"
echo "installed into $prefix, synced with both programs"
