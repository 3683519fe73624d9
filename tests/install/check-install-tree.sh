#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix with CMake's own install step and
# checks the tree as a desktop would read it: exactly the expected files, a
# desktop entry that desktop-file-validate accepts, metainfo that appstreamcli
# accepts, an icon and programs that the entry and the metainfo name, manual
# pages that man formats without a warning, and a renderer that runs and draws.
#
# Usage: check-install-tree.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
prefix=$(mktemp -d)
manifest=$(mktemp)
trap 'rm -rf "$prefix" "$manifest"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$build/install_manifest.txt" "$manifest"

expected=$(sort <<EOT
bin/ostrel-bandpass
bin/ostrel-render
lib/ostrel-bandpass/modules/ostrel-plot-painter.so
share/applications/$app_id.desktop
share/doc/ostrel-bandpass/changelog
share/doc/ostrel-bandpass/copyright
share/icons/hicolor/scalable/apps/$app_id.svg
share/man/man1/ostrel-bandpass.1
share/man/man1/ostrel-render.1
share/metainfo/$app_id.metainfo.xml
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

for page in ostrel-bandpass ostrel-render; do
  check "man $page formats without warnings" formats_cleanly "$prefix/share/man/man1/$page.1"
  check "man $page has a NAME section" grep -q '^\.SH NAME' "$prefix/share/man/man1/$page.1"
done
check "the installed ostrel-render says its version" \
  test "$("$prefix/bin/ostrel-render" --version)" = "ostrel-render $version"
# --plot loads its drawing module from beside the installed program.
check "the installed ostrel-render draws a plot" \
  "$prefix/bin/ostrel-render" --plot "$prefix/plot.png" --rate 48000 --low 200 --high 2000 --taps 101
check "the plot is a PNG" grep -q PNG "$prefix/plot.png"
rm -f "$prefix/plot.png"
# help2man made the page from --help: every option of the program is in it.
for option in $("$prefix/bin/ostrel-render" --help | grep -o -- '^  --[a-z-]*'); do
  check "ostrel-render.1 describes $option" grep -q -- "${option//-/\\\\-}" "$prefix/share/man/man1/ostrel-render.1"
done

# make uninstall: every installed file and the program's own folder go; the
# folders that other programs share stay.
check "scripts/uninstall.sh removes what was installed" \
  bash "$(dirname "$0")/../../scripts/uninstall.sh" "$manifest"
left=$(cd "$prefix" && find . -type f -printf '%P\n')
check "nothing installed is left after uninstall" test -z "$left"
check "the program's documentation folder is gone" test ! -e "$prefix/share/doc/ostrel-bandpass"

exit "$failed"
