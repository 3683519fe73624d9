#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with CPack, as `make package` does, and checks it: its
# file list, dependencies found by dpkg-shlibdeps, and lintian, which must find
# no error. Lintian's warnings are listed in the output.
#
# Usage: check-debian-package.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  echo "cpack failed:"
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/ostrel-bandpass_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb; cpack made:"; ls "$work"; exit 1; }

expected=$(sort <<EOT
usr/bin/ostrel-bandpass
usr/bin/ostrel-live
usr/bin/ostrel-render
usr/lib/ostrel-bandpass/modules/ostrel-plot-painter.so
usr/lib/ostrel-bandpass/modules/ostrel-settings-reader.so
usr/lib/ostrel-bandpass/ostrel-audio
usr/lib/systemd/user/ostrel-live.service
usr/share/applications/$app_id.desktop
usr/share/doc/ostrel-bandpass/changelog.gz
usr/share/doc/ostrel-bandpass/copyright
usr/share/icons/hicolor/scalable/apps/$app_id.svg
usr/share/man/man1/ostrel-bandpass.1.gz
usr/share/man/man1/ostrel-live.1.gz
usr/share/man/man1/ostrel-render.1.gz
usr/share/metainfo/$app_id.metainfo.xml
EOT
)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  echo "packaged files differ from the expected list (< expected, > packaged):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "ok: the package holds the expected $(wc -l <<<"$actual") files"

# dpkg-shlibdeps read the programs and the drawing module: the libraries they
# link are named.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libportaudio2 libqt6widgets6 libqt6svg6 libsndfile1 libfftw3-double3; do
  if ! grep -q "\b$library\b" <<<"$depends"; then
    echo "Depends lacks $library: $depends"
    exit 1
  fi
done
echo "ok: Depends: $depends"

# As root, lintian says on standard error that it would rather not run as root;
# that is no finding about the package, so standard error is shown only when
# lintian fails.
status=0
findings=$(lintian --fail-on error --display-info "$deb" 2>"$work/lintian.err") || status=$?
errors=$(grep -c '^E: ' <<<"$findings" || true)
warnings=$(grep -c '^W: ' <<<"$findings" || true)
echo "lintian: $errors errors, $warnings warnings"
[ -z "$findings" ] || echo "$findings"
if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then
  echo "FAILED: lintian found errors (exit status $status)"
  cat "$work/lintian.err"
  exit 1
fi
