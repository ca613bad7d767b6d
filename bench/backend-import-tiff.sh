#!/usr/bin/env bash
# import_image of a 16-bit 3-channel 4096 × 4096 Deflate TIFF (from the
# command to the stored PNG) against libtiff's `tiffcp -c none` of the same
# file (decoding it whole and writing it out), A/B interleaved in this run
# (7 rounds, medians; target: import at most 2 × tiffcp). With BASE_BUILD,
# also this build's import against that build's, interleaved the same way.
# Usage: bench/backend-import-tiff.sh [BUILD_DIR] [ROUNDS] [BASE_BUILD]   (needs raw2tiff and tiffcp from libtiff-tools)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
base=${3:-}
invoke="$build/bin/quorvel-invoke"
command -v tiffcp >/dev/null || { echo "falta tiffcp (paquete libtiff-tools)"; exit 1; }
[ -x "$invoke" ] || { echo "falta $invoke: compilá primero"; exit 1; }
[ -z "$base" ] || [ -x "$base/bin/quorvel-invoke" ] || { echo "falta $base/bin/quorvel-invoke"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 12-bit data as a camera gives it: smooth ramps per channel (the high
# byte, 0 to 15) with Gaussian noise of σ 25 (the low byte, about 128 ± 25),
# so the stored picture keeps real noise, as a fluorescence picture does.
python3 - "$work/muestra.raw" <<'PY'
import os, statistics, sys
side = 4096
out = open(sys.argv[1], "wb")
normal = statistics.NormalDist(128, 25)
noise = bytes(min(255, max(0, round(normal.inv_cdf((b + 0.5) / 256)))) for b in range(256))
highs = []
for band in range(32):
    row = bytearray(side * 3)
    for x in range(side):
        row[3 * x] = min(15, x * 12 // side + band // 8)
        row[3 * x + 1] = (band // 3) & 0x0F
        row[3 * x + 2] = min(15, (side - x) * 10 // side + band // 6)
    highs.append(bytes(row))
for y in range(side):
    line = bytearray(side * 6)
    line[0::2] = os.urandom(side * 3).translate(noise)
    line[1::2] = highs[y * 32 // side]
    out.write(line)
PY
raw2tiff -w 4096 -l 4096 -d short -b 3 -p rgb -c zip "$work/muestra.raw" "$work/muestra.tif" >/dev/null
rm "$work/muestra.raw"
mkdir -p "$work/proyectos/p"
echo "TIFF: $(( $(stat -c %s "$work/muestra.tif") / 1000000 )) MB"
import() {
  "$1" import_image --body /dev/null --header "x-root=$work/proyectos" --header x-project=p \
    --header x-image=img_1 --header "x-path=$work/muestra.tif"
}
export -f import
export work
echo "carga: $(cat /proc/loadavg)"
python3 bench/ab.py "$rounds" "tiffcp -c none" "import_image" \
  -- tiffcp -c none "$work/muestra.tif" "$work/copia.tif" \
  -- bash -c 'import "$0"' "$invoke"
if [ -n "$base" ]; then
  python3 bench/ab.py "$rounds" "import_image ($base)" "import_image ($build)" \
    -- bash -c 'import "$0"' "$base/bin/quorvel-invoke" \
    -- bash -c 'import "$0"' "$invoke"
fi
echo "carga: $(cat /proc/loadavg)"
echo "PNG guardado: $(( $(stat -c %s "$work/proyectos/p/images/img_1.png") / 1000000 )) MB"
