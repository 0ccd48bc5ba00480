#!/usr/bin/env bash
# Times melodrift's big jobs as whole runs (not tests):
#   - `melodrift scan` of all 65536 songs, 20000 and 1,000,000 tones each
#     (goals on these 15 cores: 0.1 s and 2 s), in tones per CPU-second and
#     peak memory;
#   - every song's row at a million tones from the batch walk and from the
#     readable walk, compared (bench/atlas_check, some 300 CPU-seconds);
#   - one render longer than 4 GiB as WAV, which comes out as RF64: its
#     header read back and its size checked (it needs about 4.4 GB of disk
#     for a moment).
# Usage: bench/melodrift_benchmarks.sh [BUILD_DIR] [JOBS]   (default build/release, every core)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${2:-$(nproc)}
melodrift=$build/tools/melodrift
work=$(mktemp -d "${TMPDIR:-/tmp}/melodrift-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

echo "== the engine on one core"
"$build/bench/engine_benchmark" --benchmark_filter='BM_WalkTones/23/' --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$work/engine.json"
rate=$(python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(next(r["tones_per_second"] for r in runs if r.get("aggregate_name") == "median"))' "$work/engine.json")
printf 'engine     %.1f million tones a second (median of 3)\n' "$(awk -v r="$rate" 'BEGIN { print r / 1e6 }')"

# scan TONES JOBS: one timed scan of every song. The scan walks its songs in
# the batch walk's lanes: its rate is in tones per CPU-second (goal: 3 G), its
# memory the peak resident size (goal: 16 MB). On a shared machine the
# threads may get fewer cores than they ask for: the CPU time the scan used,
# over its wall time, says how many it had.
scan() {
  local tones=$1 threads=$2 times walked ended
  echo "== scan all 65536 songs, $tones tones each, $threads threads"
  times=$( { /usr/bin/time -f '%e %U %S %M' "$melodrift" scan --tones "$tones" --jobs "$threads" --format csv \
             >"$work/scan.csv"; } 2>&1 | tail -n 1 )
  walked=$(awk -F, 'NR > 1 { sum += $2 } END { printf "%.0f", sum }' "$work/scan.csv")
  ended=$(awk -F, 'NR > 1 && $5 != "" { n++ } END { print n + 0 }' "$work/scan.csv")
  awk -v times="$times" -v w="$walked" -v r="$rate" -v e="$ended" 'BEGIN {
    split(times, f, " "); t = f[1]; cpu = f[2] + f[3]; had = cpu / t;
    printf "scan       %.3f s  (%.3g tones walked; %d songs end in a run-time error)\n", t, w, e;
    printf "rate       %.2f G tones per CPU-second  (goal: 3; %.0f x the readable walk)\n", w / cpu / 1e9, w / cpu / r;
    printf "cpu        %.2f s in all: %.1f cores busy on average\n", cpu, had;
    printf "memory     %.1f MB at most  (goal: 16)\n", f[4] / 1024 }'
}
scan 20000 1
scan 20000 4
scan 20000 "$jobs"
scan 1000000 "$jobs"

echo "== every song at a million tones, the batch walk against the readable walk"
"$build/bench/atlas_check" 1000000

echo "== render 12.5 hours of song 23 as WAV: above 4 GiB, so RF64"
start=$(now)
"$melodrift" render --song 23 --seconds 45000 -o "$work/long.wav"
end=$(now)
python3 - "$work/long.wav" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    head = f.read(80)
form, riff, wave, ds64 = head[0:4], head[4:8], head[8:12], head[12:16]
riff_size, data_size, frames = struct.unpack("<QQQ", head[20:44])
rate = struct.unpack("<I", head[60:64])[0]
size = os.path.getsize(path)
print(f"container  {form.decode()} {ds64.decode()}, {frames} frames at {rate} Hz ({frames / rate / 3600:.2f} h)")
print(f"sizes      file {size} bytes = 80 + data {data_size}: {'right' if size == 80 + data_size == 80 + 2 * frames else 'WRONG'};"
      f" RIFF size {riff_size}: {'right' if riff_size == size - 8 else 'WRONG'}")
PY
awk -v a="$start" -v b="$end" 'BEGIN { printf "render     %.2f s\n", b - a }'
