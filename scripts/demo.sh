#!/usr/bin/env bash
# Renders the bundled test page with Ghostscript into 8-bit one-colour CUPS
# raster, runs the filter on it and decodes the printer stream into page
# previews. Usage: demo.sh BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$1
OUT=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$OUT"
rm -rf "$OUT/pages"

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 \
   -dcupsColorOrder=0 -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA -sstdout=%stderr \
   -sOutputFile="$OUT/testpage.ras" "$ROOT/data/testpage.ps" 2>/dev/null

"$BUILD/src/tessaband" 1 "$(id -un)" "tessaband test page" 1 "PageSize=A4 Resolution=600dpi" \
   "$OUT/testpage.ras" > "$OUT/testpage.bin" 2> "$OUT/filter.log"
"$BUILD/tools/tessaband-inspect" --render "$OUT/pages" "$OUT/testpage.bin" > "$OUT/records.txt"
rm -f "$OUT/testpage.ras"

echo "printer stream: $OUT/testpage.bin ($(stat -c %s "$OUT/testpage.bin") bytes)"
echo "records:        $OUT/records.txt"
echo "page previews:  $(ls "$OUT"/pages/*.png | tr '\n' ' ')"
grep '^summary:' "$OUT/records.txt"
