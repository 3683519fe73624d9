#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a program links, as the dynamic loader sees it: none of the libraries
# that FORBIDDEN matches, and one that REQUIRED matches (so that an ldd that
# shows nothing cannot pass). The front ends run without PortAudio, which only
# their audio process links; ostrel-live runs without a display, so without Qt
# Widgets or Qt Gui; ostrel-audio links no Qt at all, nor does ostrel-render,
# which loads Qt through its modules only when --settings or --plot asks.
#
# Usage: check-links.sh PROGRAM REQUIRED FORBIDDEN   (extended regular expressions)
set -euo pipefail
program=$1 required=$2 forbidden=$3
libraries=$(ldd "$program")
if grep -E "$forbidden" <<<"$libraries"; then
  echo "FAILED: $program links the libraries above"
  exit 1
fi
grep -qE "$required" <<<"$libraries" || { echo "FAILED: ldd shows no $required in $program:"; echo "$libraries"; exit 1; }
echo "ok: $program links $required and nothing of $forbidden"
