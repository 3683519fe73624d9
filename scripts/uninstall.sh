#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Undoes `make install PREFIX=...`: removes every file that the install
# manifest lists (the Makefile gathers CMake's install_manifest.txt of each
# install into one), then the program's own folders that are left empty
# (share/doc/ostrel-bandpass); folders that other programs share (bin,
# share/applications, ...) stay. The manifest goes too, once every file is
# gone.
#
# Usage: scripts/uninstall.sh MANIFEST   (one installed path a line)
set -euo pipefail
manifest=$1
if [ ! -f "$manifest" ]; then
  echo "uninstall: no list of installed files ($manifest): nothing was installed from this build tree with make install" >&2
  exit 1
fi

failed=0
folders=()
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  if [ -e "$file" ] || [ -L "$file" ]; then
    if rm -f -- "$file"; then
      echo "removed $file"
    else
      failed=1
    fi
  fi
  case $(basename "$(dirname "$file")") in
    ostrel-bandpass | ostrel-render) folders+=("$(dirname "$file")") ;;
  esac
done <"$manifest"

for folder in "${folders[@]}"; do
  rmdir -- "$folder" 2>/dev/null || true
done
if [ "$failed" -ne 0 ]; then
  echo "uninstall: some files could not be removed (an install as root needs the uninstall as root)" >&2
  exit 1
fi
rm -f -- "$manifest"
