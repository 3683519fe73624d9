#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix with CMake's own install step and
# checks the tree as a desktop would read it: exactly the expected files, a
# desktop entry that desktop-file-validate accepts, metainfo that appstreamcli
# accepts, an icon and programs that the entry and the metainfo name, manual
# pages that man formats without a warning, a renderer that runs and draws, a
# live tool that runs, and a systemd user unit that systemd accepts, installed
# where systemd looks. The prefix is ~/.local of a home of the test's own, as
# `make install PREFIX=$HOME/.local` installs it.
#
# Usage: check-install-tree.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
home=$(mktemp -d)
prefix=$home/.local
manifest=$(mktemp)
trap 'rm -rf "$home" "$manifest"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$build/install_manifest.txt" "$manifest"

expected=$(sort <<EOT
bin/ostrel-bandpass
bin/ostrel-live
bin/ostrel-render
lib/ostrel-bandpass/modules/ostrel-plot-painter.so
lib/ostrel-bandpass/modules/ostrel-settings-reader.so
lib/ostrel-bandpass/ostrel-audio
share/applications/$app_id.desktop
share/doc/ostrel-bandpass/changelog
share/doc/ostrel-bandpass/copyright
share/icons/hicolor/scalable/apps/$app_id.svg
share/man/man1/ostrel-bandpass.1
share/man/man1/ostrel-live.1
share/man/man1/ostrel-render.1
share/metainfo/$app_id.metainfo.xml
share/systemd/user/ostrel-live.service
EOT
)
actual=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from the expected list (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

failed=0
check() {
  local what=$1; shift
  local output
  if output=$("$@" 2>&1); then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failed=1
  fi
  if [ -n "$output" ]; then
    while IFS= read -r line; do echo "    $line"; done <<<"$output"
  fi
}

# man --warnings prints what groff finds questionable; any line of it fails.
# shellcheck disable=SC2317  # called through check
formats_cleanly() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
check "desktop-file-validate" desktop-file-validate "$desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
check "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$prefix"

entry_value() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry_value Exec)
check "the entry starts bin/\$(Exec's program)" test -x "$prefix/bin/${exec_line%% *}"
check "the entry keeps the settings in the user's folder" test "$exec_line" = "ostrel-bandpass --user-settings"
check "the entry's icon is the installed one" test "$(entry_value Icon)" = "$app_id"
check "the metainfo launches the entry" grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
check "the metainfo's release is $version" grep -q "<release version=\"$version\"" "$metainfo"
check "the icon is SVG" grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"

for page in ostrel-bandpass ostrel-render ostrel-live; do
  check "man $page formats without warnings" formats_cleanly "$prefix/share/man/man1/$page.1"
  check "man $page has a NAME section" grep -q '^\.SH NAME' "$prefix/share/man/man1/$page.1"
done
for tool in ostrel-render ostrel-live; do
  page_file=$prefix/share/man/man1/$tool.1
  check "man $tool has EXAMPLES" grep -q '^\.SH EXAMPLES' "$page_file"
  check "man $tool has SEE ALSO" grep -q '^\.SH "SEE ALSO"' "$page_file"
  for other in sox ffmpeg jconvolver pipewire; do
    check "man $tool refers to $other(1)" grep -q "^\.BR $other (1)" "$page_file"
  done
  check "man $tool refers to systemd.service(5)" grep -q '^\.BR systemd.service (5)' "$page_file"
done
for tool in ostrel-render ostrel-live; do
  check "the installed $tool says its version" \
    test "$("$prefix/bin/$tool" --version)" = "$tool $version"
  # help2man made the page from --help: every option of the program is in it.
  for option in $("$prefix/bin/$tool" --help | grep -o -- '^  --[a-z-]*'); do
    check "$tool.1 describes $option" grep -q -- "${option//-/\\\\-}" "$prefix/share/man/man1/$tool.1"
  done
done
# The installed front ends find their audio process: ostrel-live lists the
# devices through the installed ostrel-audio, which links PortAudio. Here it
# finds none, and says so (an audio process that could not be started would
# be said otherwise, with exit 75).
# shellcheck disable=SC2317  # called through check
lists_devices() {
  local said status=0
  said=$(ALSA_CONFIG_PATH=$(dirname "$0")/../data/alsa-none.conf JACK_NO_START_SERVER=1 \
    JACK_DEFAULT_SERVER=ostrel-none timeout 20 "$prefix/bin/ostrel-live" --list-devices 2>&1) ||
    status=$?
  [ "$status" -eq 1 ] && [[ $said == "ostrel-live: no devices: "* ]]
}
check "the installed ostrel-live lists devices through the installed ostrel-audio" lists_devices
check "the installed ostrel-audio links PortAudio" \
  bash -c "ldd '$prefix/lib/ostrel-bandpass/ostrel-audio' | grep -q libportaudio"

# The user unit as systemd reads it: it starts the installed ostrel-live with
# the user's settings, and systemd finds nothing to say about it (its warnings
# leave the exit status at 0, so any output fails). systemd-analyze comes with
# systemd; a machine without it skips the check.
unit=$prefix/share/systemd/user/ostrel-live.service
# systemd --user finds the unit: its folder is one that the user's manager
# searches, as systemd-analyze lists them for this home.
# shellcheck disable=SC2317  # called through check
searched_by_systemd() {
  local runtime paths
  runtime=$(mktemp -d)
  paths=$(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS \
    HOME="$home" XDG_RUNTIME_DIR="$runtime" systemd-analyze --user unit-paths 2>&1) ||
    { echo "$paths"; rm -rf "$runtime"; return 1; }
  rm -rf "$runtime"
  grep -qxF "$(dirname "$1")" <<<"$paths" ||
    { echo "$(dirname "$1") is not among systemd's user unit folders:"; echo "$paths"; return 1; }
}
check "the unit starts the installed ostrel-live" \
  grep -qx "ExecStart=$prefix/bin/ostrel-live --settings %h/.config/ostrel-bandpass/FIRcfg.ini --control %t/ostrel-live.sock" "$unit"
check "the unit reloads through the control socket" \
  grep -qx "ExecReload=$prefix/bin/ostrel-live --control %t/ostrel-live.sock --send reload" "$unit"
check "the unit restarts on failure" grep -qx 'Restart=on-failure' "$unit"
# shellcheck disable=SC2317  # called through check
verifies_cleanly() {
  local runtime output
  runtime=$(mktemp -d)
  output=$(XDG_RUNTIME_DIR=$runtime MANPATH=$prefix/share/man \
    systemd-analyze --user verify "$1" 2>&1) || { echo "$output"; rm -rf "$runtime"; return 1; }
  rm -rf "$runtime"
  [ -z "$output" ] || { echo "$output"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
  check "systemd --user looks where the unit is" searched_by_systemd "$unit"
  check "systemd-analyze verify ostrel-live.service" verifies_cleanly "$unit"
else
  echo "skipped: systemd-analyze unit-paths and verify (systemd-analyze not installed)"
fi

# --plot loads its drawing module from beside the installed program.
check "the installed ostrel-render draws a plot" \
  "$prefix/bin/ostrel-render" --plot "$prefix/plot.png" --rate 48000 --low 200 --high 2000 --taps 101
check "the plot is a PNG" grep -q PNG "$prefix/plot.png"
rm -f "$prefix/plot.png"

# make uninstall: every installed file and the program's own folder go; the
# folders that other programs share stay.
check "scripts/uninstall.sh removes what was installed" \
  bash "$(dirname "$0")/../../scripts/uninstall.sh" "$manifest"
left=$(cd "$prefix" && find . -type f -printf '%P\n')
check "nothing installed is left after uninstall" test -z "$left"
check "the program's documentation folder is gone" test ! -e "$prefix/share/doc/ostrel-bandpass"

exit "$failed"
