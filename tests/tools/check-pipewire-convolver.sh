#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ostrel-render's --coeffs band.wav loaded by PipeWire's filter-chain
# convolver with the README's configuration (docs/pipewire/ostrel-bandpass.conf),
# on the test PipeWire server: a 1 kHz tone played into the band-pass sink
# comes out whole, a 100 Hz tone at least 40 dB lower (300-3000 Hz, 1001 taps);
# and the same through the README's loopback from a capture source into the
# sink (here the monitor of ostrel_feed, the server's default source, which a
# loopback takes with stream.capture.sink).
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
loopback_pid=
cleanup() {
  [ -z "$loopback_pid" ] || { kill "$loopback_pid" 2>/dev/null || true; wait "$loopback_pid" 2>/dev/null || true; }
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

# The peak level in dB of a tone of 0.5 (-6.02 dB) played into a sink (the
# band-pass sink unless one is given), as recorded from the default sink's
# monitor.
peak_after_filter() {
  local frequency=$1 into=${2:-ostrel_bandpass}
  sox -n -r "$rate" -c 2 -b 32 -e floating-point "$work/tone.wav" synth 2 sine "$frequency" vol 0.5 fade 0.2 2 0.2
  parecord --device=ostrel_out.monitor --rate="$rate" --channels=2 --format=float32le --file-format=wav \
    "$work/recorded.wav" &
  local recorder=$!
  sleep 0.3
  paplay --device="$into" "$work/tone.wav"
  sleep 0.5
  kill -INT "$recorder"
  wait "$recorder" || true
  sox "$work/recorded.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'
}

check() {
  local pass=$1 stop=$2 way=$3
  echo "$way: 1 kHz: $pass dB, 100 Hz: $stop dB (played at -6.02 dB)"
  awk -v pass="$pass" -v stop="$stop" -v way="$way" 'BEGIN {
    if (pass == "" || pass == "-inf" || pass < -7.0) { print way ": the 1 kHz tone did not come through whole" > "/dev/stderr"; exit 1 }
    if (!(stop == "-inf" || stop <= pass - 40.0)) { print way ": the 100 Hz tone is cut by less than 40 dB" > "/dev/stderr"; exit 1 }
  }'
}

check "$(peak_after_filter 1000)" "$(peak_after_filter 100)" "played into the sink"

# A capture source into the sink, as the README's pw-loopback line does it.
pw-loopback -n ostrel-line-in -C ostrel_feed --capture-props='stream.capture.sink=true' -P ostrel_bandpass \
  </dev/null >"$work/loopback.log" 2>&1 &
loopback_pid=$!
deadline=$((SECONDS + 20))
until pw-link -l 2>/dev/null | grep -A1 '^output.ostrel-line-in:output_FR' | grep -q 'ostrel_bandpass:playback_FR'; do
  if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$loopback_pid" 2>/dev/null; then
    echo "the loopback into the band-pass sink did not link within 20 s; its log:" >&2
    cat "$work/loopback.log" >&2
    exit 1
  fi
  sleep 0.1
done
check "$(peak_after_filter 1000 ostrel_feed)" "$(peak_after_filter 100 ostrel_feed)" \
  "a capture source through the loopback"
