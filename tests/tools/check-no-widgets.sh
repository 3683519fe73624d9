#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A program that must run without a display links neither Qt Widgets nor Qt Gui
# (which would pull in the display libraries), as the dynamic loader sees it.
#
# Usage: check-no-widgets.sh PROGRAM
set -euo pipefail
program=$1
libraries=$(ldd "$program")
if grep -E 'libQt6(Widgets|Gui)' <<<"$libraries"; then
  echo "FAILED: $program links the libraries above"
  exit 1
fi
grep -q 'libportaudio' <<<"$libraries" || { echo "FAILED: ldd shows no PortAudio in $program:"; echo "$libraries"; exit 1; }
echo "ok: $program links no Qt Widgets or Qt Gui"
