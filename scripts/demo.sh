#!/usr/bin/env bash
# Runs the whole driver chain on the bundled test page, as CUPS would, with
# cupsfilter (no running cupsd needed): PostScript -> PDF -> CUPS raster
# (Ghostscript, options from the driver's PPD) -> tessaband -> printer
# stream; then decodes the stream into PNG page previews.
# Usage: demo.sh BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
OUT=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
rm -rf "$OUT/pages"

# The built PPD, pointed at the built filter instead of the installed one.
sed "s|^\*cupsFilter: \"application/vnd.cups-raster 0 tessaband\"|*cupsFilter: \"application/vnd.cups-raster 0 $BUILD/src/tessaband\"|" \
  "$BUILD/ppd/tessaband.ppd" > "$OUT/tessaband-demo.ppd"
ps2pdf -sPAPERSIZE=a4 "$ROOT/data/testpage.ps" "$OUT/testpage.pdf"

cupsfilter -p "$OUT/tessaband-demo.ppd" -e -m printer/tessaband -t "tessaband test page" \
  -o PageSize=A4 -o Resolution=600dpi "$OUT/testpage.pdf" > "$OUT/testpage.bin" 2> "$OUT/filters.log" ||
  { tail -20 "$OUT/filters.log" >&2; exit 1; }
"$BUILD/tools/tessaband-inspect" --render "$OUT/pages" "$OUT/testpage.bin" > "$OUT/records.txt"

echo "filter chain:   $(cupsfilter -p "$OUT/tessaband-demo.ppd" -e -m printer/tessaband --list-filters "$OUT/testpage.pdf" 2>/dev/null | tr '\n' ' ')"
echo "printer stream: $OUT/testpage.bin ($(stat -c %s "$OUT/testpage.bin") bytes)"
echo "records:        $OUT/records.txt"
echo "page previews:  $(ls "$OUT"/pages/*.png | tr '\n' ' ')"
grep '^summary:' "$OUT/records.txt"
