#!/usr/bin/env bash
# Whole-filter benchmark on real A4 600-dpi pages rendered by Ghostscript:
# the filter beside raster_floor, which only reads the same raster through
# libcups (the floor that any raster filter pays). Prints, per document,
# CPU seconds per page of both, their ratio, and the filter's peak memory;
# then runs the Google Benchmark programs.
#
# Usage: bench/run.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD_DIR [RUNS]}
RUNS=${2:-5}
W=$(mktemp -d /tmp/tessaband-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT

text_page() {
  echo "/Times-Roman findfont 10 scalefont setfont"
  echo "0 1 62 { /i exch def 50 800 i 12 mul sub moveto"
  echo "  (Page $1: The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.) show } for"
  echo "showpage"
}
# Each single-page kind is repeated 10 times so that CPU times are well above
# the clock's resolution; results are per page.
{
  echo "%!PS"; for p in $(seq 1 10); do text_page 1; done
} > "$W/text.ps"
{
  echo "%!PS"
  for p in $(seq 1 10); do
    echo "gsave 297 421 translate 0 1 359 { /a exch def gsave a rotate a 360 div setgray 0 0 moveto 0 0 600 0 1.2 arc fill grestore } for grestore"
    echo "gsave 297 421 translate 250 -1 1 { /r exch def r 250 div 0.8 mul setgray newpath 0 0 r 0 360 arc fill } for grestore"
    echo "showpage"
  done
} > "$W/photo.ps"
{ echo "%!PS"; for p in $(seq 1 10); do echo showpage; done; } > "$W/blank.ps"
{ echo "%!PS"; for p in $(seq 1 20); do text_page "$p"; done; } > "$W/doc20.ps"

gs_raster() {
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 -dcupsColorOrder=0 \
     -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA -sstdout=%stderr -sOutputFile="$2" "$1" 2>/dev/null
}

# Least CPU seconds (user + system) of RUNS runs, and the peak RSS in KiB.
measure() {
  local best="" rss=0 out
  for _ in $(seq 1 "$RUNS"); do
    /usr/bin/time -o "$W/time" -f "%U %S %M" "$@" > /dev/null 2>/dev/null || true
    read -r u s m < "$W/time"
    t=$(echo "$u + $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  echo "$best $rss"
}

printf "%-8s %5s %12s %12s %7s %10s %10s\n" document pages "floor s/pg" "filter s/pg" ratio "peak KiB" "floor KiB"
for doc in blank text photo doc20; do
  gs_raster "$W/$doc.ps" "$W/$doc.ras"
  pages=$("$BUILD/bench/raster_floor" "$W/$doc.ras" 2>&1 >/dev/null | awk '{print $1}')
  read -r floor floor_rss <<< "$(measure "$BUILD/bench/raster_floor" "$W/$doc.ras")"
  read -r filt filt_rss <<< "$(measure "$BUILD/src/tessaband" 1 bench bench 1 "" "$W/$doc.ras")"
  printf "%-8s %5s %12.4f %12.4f %7.2f %10s %10s\n" "$doc" "$pages" \
    "$(echo "$floor / $pages" | bc -l)" "$(echo "$filt / $pages" | bc -l)" \
    "$(echo "if ($floor > 0) $filt / $floor else 0" | bc -l)" "$filt_rss" "$floor_rss"
  rm -f "$W/$doc.ras"
done

echo
"$BUILD/bench/bench_halftone"
"$BUILD/bench/bench_codec"
