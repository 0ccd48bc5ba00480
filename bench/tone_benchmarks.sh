#!/usr/bin/env bash
# Times the tone output's goals as whole runs (not tests):
#   - `melodrift render` of one hour to a 16-bit WAV, against dd writing the
#     same number of bytes to the same folder, and against
#     `sox -n out.wav synth 3600 square 440`;
#   - the share of one core that playing takes, on SDL's disk driver (paced
#     like an audio device, samples to /dev/null) and on the silent clock.
# Usage: bench/tone_benchmarks.sh [BUILD_DIR] [RUNS]   (default build/release, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
melodrift=$build/tools/melodrift
play=$build/bench/tone_play_cpu
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvol-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Wall seconds of one run of the command, the page cache's dirty data
# written out before it so that no run pays for the one before.
seconds_of() {
  rm -f "$work"/out.*
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== render one hour of song 1280 to a 16-bit WAV ($runs runs each, medians)"
"$melodrift" render --seconds 3600 -o "$work/out.wav"
bytes=$(stat -c %s "$work/out.wav")
render=$(for _ in $(seq "$runs"); do seconds_of "$melodrift" render --seconds 3600 -o "$work/out.wav"; done | median)
dd=$(for _ in $(seq "$runs"); do
  seconds_of dd if=/dev/zero of="$work/out.raw" bs=1M count="$bytes" iflag=count_bytes status=none
done | median)
printf 'render     %.3f s  (%d bytes)\n' "$render" "$bytes"
printf 'dd         %.3f s  (the same bytes)\n' "$dd"
printf 'ratio      %.2f x dd  (goal: under 1.5)\n' "$(awk -v a="$render" -v b="$dd" 'BEGIN { print a / b }')"
if command -v sox >/dev/null; then
  sox=$(seconds_of sox -n "$work/out.wav" synth 3600 square 440)
  printf 'sox        %.3f s  (synth 3600 square 440; render is %.0f x faster)\n' "$sox" \
    "$(awk -v a="$sox" -v b="$render" 'BEGIN { print a / b }')"
fi

echo "== CPU while playing (20 s of the first edition's melody)"
printf 'disk driver, its own pace:  '
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$play" 20
printf 'silent clock (no device):   '
SDL_AUDIODRIVER=none-here "$play" 20 2>/dev/null
