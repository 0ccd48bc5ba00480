#!/usr/bin/env bash
# The melody's pace on every audio driver here, over whole runs (default 60
# s each, all at once): seconds per tone against the exact 165 x 2048 /
# 1193182 = 0.283209 s. Through a private PulseAudio and PipeWire server, on
# SDL's dummy driver, on ALSA's null device, on the silent clock (no device),
# and on SDL's disk driver at its own pace (a capture tool: left as it is).
# Usage: bench/tone_pace.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-60}
play=$build/bench/tone_play_cpu
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvol-pace.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {
  local name=$1; shift
  env "$@" "$play" "$seconds" ${server:+"$server"} >"$work/$name" 2>&1 &
}
server=pulseaudio run pulseaudio
server=pipewire run pipewire
server= run dummy SDL_AUDIODRIVER=dummy
server= run alsa-null SDL_AUDIODRIVER=alsa AUDIODEV=null
server= run silent-clock SDL_AUDIODRIVER=tarvol-none
server= run disk SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
wait
for name in pulseaudio pipewire dummy alsa-null silent-clock disk; do
  printf '%-13s %s\n' "$name" "$(grep -E 'pace|notice|tone_play_cpu:' "$work/$name" | tr '\n' ' ')"
done
