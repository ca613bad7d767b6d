#!/usr/bin/env bash
# decode_raw of a synthetic 24-megapixel DNG against LibRaw's own dcraw_emu -T
# on the same file, measured in this run (best of three each).
# Usage: bench/backend-raw.sh [BUILD_DIR]   (needs dcraw_emu from libraw-bin)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
invoke="$build/bin/quorvel-invoke"
command -v dcraw_emu >/dev/null || { echo "falta dcraw_emu (paquete libraw-bin)"; exit 1; }
[ -x "$invoke" ] || { echo "falta $invoke: compilá primero"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_dng.py "$work/foto.dng" 6000 4000

# Best wall-clock time of three runs of a command, in seconds.
best_of_three() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"{best:.3f}")
PY
}

(cd "$work" && dcraw_emu -T foto.dng) # warm the caches
baseline=$(cd "$work" && best_of_three dcraw_emu -T foto.dng)
ours=$(best_of_three "$invoke" decode_raw --body "$work/foto.dng" --header x-name=foto.dng)
"$invoke" decode_raw --body "$work/foto.dng" --header x-name=foto.dng >"$work/foto.png"
python3 - "$baseline" "$ours" "$work/foto.png" "$work/foto.dng.tiff" <<'PY'
import os, sys
baseline, ours = float(sys.argv[1]), float(sys.argv[2])
print(f"dcraw_emu -T:  {baseline:.3f} s  ({os.path.getsize(sys.argv[4]) / 1e6:.1f} MB TIFF)")
print(f"decode_raw:    {ours:.3f} s  ({os.path.getsize(sys.argv[3]) / 1e6:.1f} MB PNG)")
print(f"ratio decode_raw / dcraw_emu -T: {ours / baseline:.2f}")
PY
