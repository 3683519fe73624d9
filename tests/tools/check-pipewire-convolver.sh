#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ostrel-render's --coeffs band.wav loaded by PipeWire's filter-chain
# convolver with the README's configuration (docs/pipewire/ostrel-bandpass.conf),
# on the test PipeWire server: a 1 kHz tone played into the band-pass sink
# comes out whole, a 100 Hz tone at least 40 dB lower (300-3000 Hz, 1001 taps).
#
#   check-pipewire-convolver.sh OSTREL_RENDER CONF PIPEWIRE_ENV
#
# The configuration runs in a PipeWire process of its own, started as a client
# of the server (its drop-in read with client.conf, as filter-chain.conf would),
# so that the shared server is not restarted.
set -euo pipefail

render=$1 conf=$2 env_file=$3
# shellcheck disable=SC1090
. "$env_file"
export XDG_RUNTIME_DIR=$OSTREL_PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=$OSTREL_PIPEWIRE_DBUS
rate=$OSTREL_PIPEWIRE_RATE

work=$(mktemp -d)
chain_pid=
cleanup() {
  [ -z "$chain_pid" ] || { kill "$chain_pid" 2>/dev/null || true; wait "$chain_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# The taps alone, at the server's rate, as the README makes them.
"$render" --low 300 --high 3000 --taps 1001 --coeffs "$work/band.wav" --rate "$rate"

mkdir -p "$work/config/pipewire/client.conf.d"
sed "s|/etc/pipewire/ostrel-band.wav|$work/band.wav|g" "$conf" >"$work/config/pipewire/client.conf.d/ostrel-bandpass.conf"
XDG_CONFIG_HOME=$work/config setsid pipewire -c client.conf </dev/null >"$work/filter-chain.log" 2>&1 &
chain_pid=$!

deadline=$((SECONDS + 20))
until pw-link -l 2>/dev/null | grep -q 'ostrel_bandpass.output:output_FR'; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$chain_pid" 2>/dev/null; then
    echo "the band-pass sink did not appear and link within 20 s; the filter-chain's log:" >&2
    cat "$work/filter-chain.log" >&2
    exit 1
  fi
  sleep 0.1
done

# The peak level in dB of a tone of 0.5 (-6.02 dB) played through the sink,
# as recorded from the default sink's monitor.
peak_after_filter() {
  local frequency=$1
  sox -n -r "$rate" -c 2 -b 32 -e floating-point "$work/tone.wav" synth 2 sine "$frequency" vol 0.5 fade 0.2 2 0.2
  parecord --device=ostrel_out.monitor --rate="$rate" --channels=2 --format=float32le --file-format=wav \
    "$work/recorded.wav" &
  local recorder=$!
  sleep 0.3
  paplay --device=ostrel_bandpass "$work/tone.wav"
  sleep 0.5
  kill -INT "$recorder"
  wait "$recorder" || true
  sox "$work/recorded.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'
}

pass=$(peak_after_filter 1000)
stop=$(peak_after_filter 100)
echo "1 kHz: $pass dB, 100 Hz: $stop dB (played at -6.02 dB)"
awk -v pass="$pass" -v stop="$stop" 'BEGIN {
  if (pass == "" || pass == "-inf" || pass < -7.0) { print "the 1 kHz tone did not come through whole" > "/dev/stderr"; exit 1 }
  if (!(stop == "-inf" || stop <= pass - 40.0)) { print "the 100 Hz tone is cut by less than 40 dB" > "/dev/stderr"; exit 1 }
}'
