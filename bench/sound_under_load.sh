#!/usr/bin/env bash
# Plays the first edition through a real sound server while the machine is
# busy the way a desktop gets busy: a parallel build with twice as many jobs
# as cores (this project, again and again, in a scratch folder), a busy loop
# per core, and a large file being written. Reports dropouts per minute, tones
# off pitch and the time from a key to silence (sound_server_bench).
# Usage: bench/sound_under_load.sh [BUILD_DIR] [SECONDS_PER_RUN] [RUNS] [SERVER]
#        (defaults: build/release 60 3 pulseaudio; SERVER pulseaudio|pipewire;
#        LOAD=none runs the same on a quiet machine; RECORD_MSEC sets the
#        recorder's latency, see sound_server_bench)
#    or: bench/sound_under_load.sh --command COMMAND...
#        runs COMMAND under the same load instead (a test, again and again)
#        and exits with its status
set -euo pipefail
cd "$(dirname "$0")/.."
command=()
if [[ "${1:-}" == --command ]]; then
  shift
  command=("$@")
  set --
fi
build=${1:-build/release}
seconds=${2:-60}
runs=${3:-3}
server=${4:-pulseaudio}
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvol-load.XXXXXX")
load=()
stop_load() {
  for pid in "${load[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_load EXIT
trap "exit 130" INT TERM

if [[ "${LOAD:-busy}" != none ]]; then
  # Each load runs in a process group of its own, so that it stops whole.
  set -m
  # The build works on a copy of the last commit, so that edits under way
  # cannot break it.
  mkdir "$work/source"
  git archive HEAD | tar -x -C "$work/source"
  cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOL_BENCHMARKS=OFF >/dev/null
  (while :; do ninja -C "$work/build" -j $((2 * cores)) >/dev/null 2>&1 || true; ninja -C "$work/build" clean >/dev/null; done) &
  load+=($!)
  for _ in $(seq "$cores"); do (exec yes >/dev/null) & load+=($!); done
  (while :; do dd if=/dev/zero of="$work/large" bs=1M count=2048 conv=fdatasync status=none; done) &
  load+=($!)
  set +m
  echo "load: ninja -j $((2 * cores)), $cores busy loops, a 2 GB file written again and again"
else
  echo "load: none"
fi
if [[ ${#command[@]} -gt 0 ]]; then
  status=0
  "${command[@]}" || status=$?
  exit "$status"
fi
record=()
if [[ -n "${RECORD_MSEC:-}" ]]; then record=(--record-msec "$RECORD_MSEC"); fi
"$build/bench/sound_server_bench" --seconds "$seconds" --runs "$runs" --server "$server" "${record[@]}"
