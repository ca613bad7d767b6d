#!/usr/bin/env bash
# import_image of a 16-bit 3-channel 4096 × 4096 Deflate TIFF (from the
# command to the stored PNG) against libtiff's tiffcp of the same file,
# A/B interleaved in this run (7 rounds, medians).
# Usage: bench/backend-import-tiff.sh [BUILD_DIR] [ROUNDS]   (needs raw2tiff and tiffcp from libtiff-tools)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
invoke="$build/bin/quorvel-invoke"
command -v tiffcp >/dev/null || { echo "falta tiffcp (paquete libtiff-tools)"; exit 1; }
[ -x "$invoke" ] || { echo "falta $invoke: compilá primero"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Smooth ramps per channel with a little noise in the low bits, like a
# fluorescence picture.
python3 - "$work/muestra.raw" <<'PY'
import os, sys
side = 4096
out = open(sys.argv[1], "wb")
highs = []
for band in range(32):
    row = bytearray(side * 3)
    for x in range(side):
        row[3 * x] = (x * 200 // side + band) & 0xFF
        row[3 * x + 1] = (band * 6 + 20) & 0xFF
        row[3 * x + 2] = ((side - x) * 120 // side + band * 2) & 0xFF
    highs.append(bytes(row))
mask = bytes(b & 0x3F for b in range(256))
for y in range(side):
    line = bytearray(side * 6)
    line[0::2] = os.urandom(side * 3).translate(mask)
    line[1::2] = highs[y * 32 // side]
    out.write(line)
PY
raw2tiff -w 4096 -l 4096 -d short -b 3 -p rgb -c zip "$work/muestra.raw" "$work/muestra.tif" >/dev/null
rm "$work/muestra.raw"
mkdir -p "$work/proyectos/p"
echo "TIFF: $(( $(stat -c %s "$work/muestra.tif") / 1000000 )) MB"
python3 bench/ab.py "$rounds" "tiffcp" "import_image" \
  -- tiffcp "$work/muestra.tif" "$work/copia.tif" \
  -- "$invoke" import_image --body /dev/null --header "x-root=$work/proyectos" --header x-project=p \
     --header x-image=img_1 --header "x-path=$work/muestra.tif"
echo "PNG guardado: $(( $(stat -c %s "$work/proyectos/p/images/img_1.png") / 1000000 )) MB"
