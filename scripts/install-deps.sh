#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: it runs apt-get only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  portaudio19-dev libfftw3-dev libsndfile1-dev libbenchmark-dev libzita-convolver-dev
  libjack-jackd2-dev libasound2-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils netpbm fontconfig fonts-dejavu-core
  jackd2 alsa-utils libasound2-plugins sox hyperfine
)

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
