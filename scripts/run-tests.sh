#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test of one build preset with CTest, headless. The live tests bring
# their own JACK server (a CTest fixture), so no sound card is needed.
set -euo pipefail
preset=${1:-release}
ctest --preset "$preset" -j 2 "${@:2}"
