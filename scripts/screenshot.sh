#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's picture (make screenshot): the window during the demo, with
# the test signal connected and the 200-2000 Hz filter at 101 taps, the values
# that the demo fills in, switched on.
# The window is drawn off screen, so no display is needed.
#
# Usage: scripts/screenshot.sh SCREENSHOT_TOOL OUTPUT.png
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$repo/scripts/with-demo-signal.sh" "$tool" "$out"
