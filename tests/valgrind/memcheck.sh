#!/usr/bin/env bash
# Valgrind memcheck over the filter and tessaband-inspect on real and broken
# input: no errors and no leaks, in every case.
# Usage: memcheck.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: memcheck.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
W=$(mktemp -d /tmp/tessaband-memcheck.XXXXXX)
trap 'rm -rf "$W"' EXIT
VG=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect --track-fds=no -q)
passed=0
failed=0

check() {  # name, expected status ("0|1" for either), command...
  local name=$1 expected=$2
  shift 2
  local status=0
  "${VG[@]}" "$@" > "$W/out" 2> "$W/err" || status=$?
  if [[ "|$expected|" == *"|$status|"* ]] && ! grep -q "==[0-9]*==" "$W/err"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name (status $status, expected $expected)"
    grep "==[0-9]*==" "$W/err" | head -30
    failed=$((failed + 1))
  fi
}

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 -r300 -sPAPERSIZE=a4 \
   -dFIXEDMEDIA -sOutputFile="$W/doc.ras" "$SOURCE/data/testpage.ps" 2>/dev/null
head -c 3000000 "$W/doc.ras" > "$W/cut.ras"
printf 'not a raster at all\n' > "$W/garbage.ras"
: > "$W/empty.ras"

F="$BUILD/src/tessaband"
check "two pages at 300 dpi" 0 "$F" 1 u t 2 "CaBrightness=-20 CaContrast=30 PageSize=A4" "$W/doc.ras"
check "raster cut inside a page" 1 "$F" 1 u t 1 "" "$W/cut.ras"
check "not a raster" 1 "$F" 1 u t 1 "" "$W/garbage.ras"
check "empty input" 1 "$F" 1 u t 1 "" "$W/empty.ras"
check "missing file" 1 "$F" 1 u t 1 "" "$W/missing.ras"
check "wrong argument count" 1 "$F" 1 u t
check "full disk" 1 sh -c "exec \"\$0\" \"\$@\" > /dev/full" "${VG[@]}" "$F" 1 u t 1 "" "$W/doc.ras"
for seed in "$SOURCE"/fuzz/corpus/filter/*; do
  tail -c +2 "$seed" > "$W/seed.ras"
  check "fuzz seed $(basename "$seed")" "0|1" "$F" 1 u t 1 "" "$W/seed.ras"
done

"$F" 1 u t 1 "" "$W/doc.ras" > "$W/doc.bin" 2>/dev/null
head -c 20000 "$W/doc.bin" > "$W/doc-cut.bin"
I="$BUILD/tools/tessaband-inspect"
check "inspect and render a stream" 0 "$I" -q --render "$W/pages" "$W/doc.bin"
check "inspect a truncated stream" 1 "$I" -q --lenient --render "$W/pages-cut" "$W/doc-cut.bin"
check "inspect garbage" 1 "$I" -q "$W/garbage.ras"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
