#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that one kind of work needs, so that `make run`
# asks only for what building and starting the program takes.
#
#   scripts/install-deps.sh SET...
#
#   run      build the three programs and their manual pages, start the window
#            (also headless)
#   demo     the private JACK server and the test signal of `make demo`
#   install  the Debian package and the install checks (`make install`, `make package`)
#   test     everything: the three sets above and what the tests, the benchmark,
#            the sanitizer builds and the fuzzer need
#
# Idempotent: it runs apt-get only when a package is missing.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  portaudio19-dev libfftw3-dev libsndfile1-dev libjack-jackd2-dev libasound2-dev libxcb1-dev
  libpipewire-0.3-dev
  xvfb xauth fontconfig fonts-dejavu-core
  help2man
)
demo_packages=(
  jackd2 alsa-utils libasound2-plugins sox
)
install_packages=(
  dpkg-dev file
)
test_packages=(
  libbenchmark-dev libzita-convolver-dev
  clang libclang-rt-14-dev
  hyperfine strace parallel
  desktop-file-utils appstream lintian systemd
  pipewire pipewire-bin pipewire-alsa pipewire-pulse pipewire-jack wireplumber dbus pulseaudio-utils
)

[ $# -gt 0 ] || { echo "usage: $0 run|demo|install|test ..." >&2; exit 2; }
packages=()
for set in "$@"; do
  case $set in
    run) packages+=("${run_packages[@]}") ;;
    demo) packages+=("${demo_packages[@]}") ;;
    install) packages+=("${install_packages[@]}") ;;
    test) packages+=("${run_packages[@]}" "${demo_packages[@]}" "${install_packages[@]}" "${test_packages[@]}") ;;
    *) echo "$0: unknown set '$set' (run, demo, install, test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -q
# jackd2 asks about real-time priority; the default answer is fine here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
