#!/usr/bin/env bash
# decode_raw of a synthetic 24-megapixel DNG against LibRaw's own dcraw_emu -T
# on the same file, A/B interleaved in this run (7 rounds, medians).
# Usage: bench/backend-raw.sh [BUILD_DIR] [ROUNDS]   (needs dcraw_emu from libraw-bin)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
invoke="$build/bin/quorvel-invoke"
command -v dcraw_emu >/dev/null || { echo "falta dcraw_emu (paquete libraw-bin)"; exit 1; }
[ -x "$invoke" ] || { echo "falta $invoke: compilá primero"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_dng.py "$work/foto.dng" 6000 4000

"$invoke" decode_raw --body "$work/foto.dng" --header x-name=foto.dng >"$work/foto.png"
(cd "$work" && dcraw_emu -T foto.dng)
echo "carga $(cut -d' ' -f1-3 /proc/loadavg)"
echo "TIFF de dcraw_emu: $(( $(stat -c %s "$work/foto.dng.tiff") / 1000000 )) MB; PNG de decode_raw: $(( $(stat -c %s "$work/foto.png") / 1000000 )) MB"
python3 bench/ab.py "$rounds" "dcraw_emu -T" "decode_raw" \
  -- sh -c "cd '$work' && dcraw_emu -T foto.dng" \
  -- sh -c "'$invoke' decode_raw --body '$work/foto.dng' --header x-name=foto.dng >'$work/foto.png'"
