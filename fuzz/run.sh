#!/usr/bin/env bash
# Runs every fuzz target for SECONDS on its committed seed corpus (copied to
# a scratch directory, so that new inputs do not touch the tree). Any crash,
# sanitizer report, leak or timeout fails the run; the reproducer is left in
# FINDINGS_DIR (default ./fuzz-findings).
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD_DIR SECONDS}
SECONDS_EACH=${2:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
FINDINGS=${FINDINGS_DIR:-$PWD/fuzz-findings}
mkdir -p "$FINDINGS"
status=0
for target in fuzz_filter fuzz_compress fuzz_inspect; do
  corpus=$(mktemp -d /tmp/tessaband-corpus.XXXXXX)
  cp -r "$HERE/corpus/${target#fuzz_}/." "$corpus/" 2>/dev/null || true
  echo "== $target for ${SECONDS_EACH}s"
  # libcups allocates a page's cupsBytesPerLine when it reads a header (up
  # to 4 GiB, untouched until data arrives): allow such allocations, keep
  # the resident-memory limit.
  if ! "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=8192 \
        -artifact_prefix="$FINDINGS/$target-" -print_final_stats=1 "$corpus" 2> "$FINDINGS/$target.log"; then
    echo "$target: FINDING (see $FINDINGS/$target.log)"
    tail -30 "$FINDINGS/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$FINDINGS/$target.log" | tr '\n' ' '
    echo
  fi
  rm -rf "$corpus"
done
exit $status
