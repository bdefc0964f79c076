#!/usr/bin/env bash
# End-to-end test through the real CUPS stack: installs the driver, starts a
# private cupsd (own configuration, loopback only), adds queues with the
# driver, prints a PDF with several option sets and checks every output with
# tessaband-inspect, the filter's lines in the error log and the page log;
# cancels a job in flight; prints to a socket listener; runs cupsfilter.
# Needs root (CUPS runs filters only from root-owned files). Stops every
# process it started and uninstalls what it installed.
#
# Usage: cupsd_e2e.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: cupsd_e2e.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
PORT=${TB_PORT:-8631}
SOCKET_PORT=${TB_SOCKET_PORT:-9631}

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the CUPS end-to-end test needs root"
  exit 77
fi

T0=$(date +%s)
W=$(mktemp -d /tmp/tessaband-cups.XXXXXX)
chmod 0755 "$W"   # filters run as lp and must reach the work files
mkdir -p "$W"/out "$W"/jobs
NC_PID=""
. "$SOURCE/tests/cups/private_cupsd.sh"
passed=0
failed=0

cleanup() {
  [ -n "$NC_PID" ] && kill "$NC_PID" 2>/dev/null || true
  stop_cupsd
  if [ -f "$W/install_manifest.txt" ]; then
    xargs -d '\n' rm -f < "$W/install_manifest.txt"
  fi
  if [ "$failed" -eq 0 ] && [ -z "${TB_KEEP:-}" ]; then rm -rf "$W"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}
die() {
  fail "$*"
  echo "--- error_log (tail)"
  tail -40 "$W/log/error_log" 2>/dev/null || true
  echo "$passed passed, $failed failed"
  exit 1
}

# --- install the driver as a user would ------------------------------------------
cmake --install "$BUILD" > "$W/install.log"
cp "$BUILD/install_manifest.txt" "$W/install_manifest.txt"
FILTER_DIR=$(cups-config --serverbin)/filter
DRV_DIR=$(cups-config --datadir)/drv
[ -x "$FILTER_DIR/tessaband" ] || die "filter not installed in $FILTER_DIR"
[ "$(stat -c '%u %a' "$FILTER_DIR/tessaband")" = "0 755" ] || die "filter not root-owned 0755"
[ -f "$DRV_DIR/tessaband.drv" ] || die "driver file not installed in $DRV_DIR"
INSPECT=$(grep '/tessaband-inspect$' "$W/install_manifest.txt" | head -1)
[ -x "$INSPECT" ] || die "tessaband-inspect not installed"
ok "installed filter, driver file and tessaband-inspect"

cupstestppd -q "$BUILD/ppd/tessaband.ppd" || { cupstestppd "$BUILD/ppd/tessaband.ppd"; die "cupstestppd"; }
ok "cupstestppd passes with the installed filter"

# --- private cupsd ----------------------------------------------------------------
start_cupsd "$W" "$PORT" || die "cupsd did not start"

MODEL=$(lpinfo -m 2>/dev/null | awk '/tessaband/ {print $1; exit}')
[ -n "$MODEL" ] || die "lpinfo -m does not list the driver"
ok "lpinfo -m lists $MODEL"

lpadmin -p tb -E -v "file://$W/out/job.bin" -m "$MODEL" -o printer-error-policy=abort-job 2>/dev/null
lpadmin -p tbsock -E -v "socket://127.0.0.1:$SOCKET_PORT/?snmp=false" -m "$MODEL" \
  -o printer-error-policy=abort-job 2>/dev/null
ok "queues added with the driver"

write_jobstate_test "$W/jobstate.test"
job_state() { ipp_job_state "$PORT" "$1" "$W/jobstate.test"; }
wait_job() {
  local s=""
  for _ in $(seq 1 900); do
    s=$(job_state "$1")
    case "$s" in completed* | aborted* | canceled* | processing-stopped*) echo "$s"; return 0 ;; esac
    sleep 0.1
  done
  echo "timeout,$s"
}
jobnum() { sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p'; }

# --- the document: three A4 pages of text and a grey box --------------------------
{
  echo '%!PS-Adobe-3.0'; echo '%%Pages: 3'; echo '%%EndComments'
  for p in 1 2 3; do
    echo "%%Page: $p $p"
    echo "/Helvetica findfont 36 scalefont setfont 72 700 moveto (tessaband page $p) show"
    echo "0 1 10 { dup 0.1 mul setgray 40 mul 72 add 400 40 100 rectfill } for"
    echo "0.5 setgray 72 150 300 150 rectfill showpage"
  done
  echo '%%EOF'
} > "$W/doc.ps"
ps2pdf -sPAPERSIZE=a4 "$W/doc.ps" "$W/doc.pdf"

# Prints with the options, waits, validates; leaves the JSON in $W/jobs/NAME.json.
print_job() {  # name, lp options...
  local name=$1; shift
  local j s
  j=$(lp -d tb -t "$name" "$@" "$W/doc.pdf" | jobnum)
  s=$(wait_job "$j")
  case "$s" in completed*) ;; *) fail "$name: job $j ended $s"; return 1 ;; esac
  cp "$W/out/job.bin" "$W/jobs/$name.bin"
  if ! "$INSPECT" --json --render "$W/jobs/$name" "$W/jobs/$name.bin" > "$W/jobs/$name.json" 2> "$W/jobs/$name.err"; then
    fail "$name: stream does not validate: $(cat "$W/jobs/$name.err")"
    return 1
  fi
  grep -q "\[Job $j\] Ready to print\." "$W/log/error_log" || { fail "$name: no 'Ready to print.' in the error log"; return 1; }
  grep -q "\[Job $j\] PAGE: 3 " "$W/log/error_log" || { fail "$name: no PAGE: lines"; return 1; }
  echo "$j"
}
field() {  # name, record letter, field -> value from the JSON lines
  jq -r "select(.record == \"$2\") | .$3" "$W/jobs/$1.json" | head -1
}
expect() {  # name, description, actual, expected
  if [ "$3" = "$4" ]; then ok "$1: $2 = $4"; else fail "$1: $2 is $3, expected $4"; fi
}
# Printed dots of page 1 (PBM-free: count from the PNG is not needed, the
# JSON gives band sizes; dots come from a PBM render).
dots() {  # name
  "$INSPECT" -q --pbm --render "$W/jobs/$1-pbm" "$W/jobs/$1.bin" > /dev/null
  tail -c +1 "$W/jobs/$1-pbm/page-1.pbm" | od -An -v -tu1 -w1 | awk 'NR > 2 || 1 { n = $1; while (n) { c += n % 2; n = int(n / 2) } } END { print c + 0 }'
}

if J=$(print_job default); then
  expect default "pages" "$(jq -r 'select(.summary) | .pages' "$W/jobs/default.json")" 3
  expect default "copies" "$(field default C copies)" 1
  expect default "collate" "$(field default C collate)" 1
  expect default "duplex" "$(field default S duplex)" 0
  expect default "resolution" "$(field default G resolution)" 600
  expect default "page width (0.1 mm)" "$(field default P width_tenth_mm)" 2099
  expect default "title" "$(field default D title)" default
  expect default "last-page flags" "$(jq -r 'select(.record == "F") | .last_page' "$W/jobs/default.json" | tr -d '\n')" 001
  grep -q "total 3" <(grep " $J " "$W/log/page_log" | tail -1) && ok "default: page log counts 3 pages" || fail "default: page log"
fi

if print_job copies -n 2 -o noColl -o media=Letter > /dev/null; then
  expect copies "copies" "$(field copies C copies)" 2
  expect copies "collate" "$(field copies C collate)" 0
  expect copies "media" "$(field copies P media)" Letter
  expect copies "page length (0.1 mm)" "$(field copies P length_tenth_mm)" 2794
  expect copies "pages (no page repeated by CUPS)" "$(jq -r 'select(.summary) | .pages' "$W/jobs/copies.json")" 3
fi

if print_job longedge -o sides=two-sided-long-edge -o InputSlot=Tray2 -o MediaType=Thick -o Resolution=300dpi > /dev/null; then
  expect longedge "duplex" "$(field longedge S duplex)" 1
  expect longedge "media position" "$(field longedge S media_position)" 2
  expect longedge "media type" "$(field longedge P media_type)" 1
  expect longedge "resolution" "$(field longedge G resolution)" 300
  expect longedge "band width at 300 dpi" "$(jq -r 'select(.record == "B") | .width' "$W/jobs/longedge.json" | head -1)" 2560
fi

if print_job shortedge -o sides=two-sided-short-edge -o Feeding=On -o EngineSpeed=On -o media=A5 -o CaBrightness=50 > /dev/null; then
  expect shortedge "duplex" "$(field shortedge S duplex)" 2
  expect shortedge "feeding" "$(field shortedge S feeding)" 1
  expect shortedge "engine speed" "$(field shortedge S engine_speed)" 1
  expect shortedge "media" "$(field shortedge P media)" A5
fi

# Brightness: the same page prints fewer dots when lighter, more when darker.
if print_job light -o CaBrightness=50 > /dev/null && print_job dark -o CaBrightness=-50 > /dev/null &&
   [ -f "$W/jobs/default.bin" ]; then
  d0=$(dots default); dl=$(dots light); dd=$(dots dark)
  if [ "$dl" -lt "$d0" ] && [ "$d0" -lt "$dd" ]; then ok "brightness: $dl < $d0 < $dd dots"; else fail "brightness: $dl, $d0, $dd dots"; fi
fi

# Queue defaults set with NAME-default reach the filter.
lpadmin -p tb -o CaContrast-default=50 -o EngineSpeed-default=On 2>/dev/null
if print_job queuedefaults > /dev/null; then
  expect queuedefaults "engine speed from the queue default" "$(field queuedefaults S engine_speed)" 1
fi
lpadmin -p tb -R CaContrast-default,EngineSpeed-default 2>/dev/null || true

# --- cancel a job in flight -----------------------------------------------------------
{
  echo '%!PS'
  for p in $(seq 1 40); do echo "0 1 20 { dup 0.05 mul setgray 25 mul 40 add 100 25 600 rectfill } for showpage"; done
} > "$W/long.ps"
J=$(lp -d tb -t cancel "$W/long.ps" | jobnum)
for _ in $(seq 1 300); do grep -q "\[Job $J\] PAGE: 2 " "$W/log/error_log" && break; sleep 0.1; done
cancel "tb-$J"
S=$(wait_job "$J")
case "$S" in canceled*) ok "cancel: job ended $S" ;; *) fail "cancel: job ended $S" ;; esac
sleep 0.5
cp "$W/out/job.bin" "$W/jobs/cancel.bin"
if [ -s "$W/jobs/cancel.bin" ]; then
  if "$INSPECT" -q "$W/jobs/cancel.bin" > "$W/jobs/cancel.txt" 2>&1; then
    ok "cancel: the output is a complete, valid stream ($(cat "$W/jobs/cancel.txt"))"
  else
    fail "cancel: output does not validate: $(cat "$W/jobs/cancel.txt")"
  fi
else
  ok "cancel: nothing was sent before the cancel"
fi
grep -q "\[Job $J\] Job canceled" "$W/log/error_log" && ok "cancel: the filter ended the job" ||
  echo "note: the filter's cancel message is not in the log (the job may have been cancelled before it started)"
if print_job aftercancel > /dev/null; then ok "the queue takes the next job after a cancel"; fi

# --- socket:// to a listener on loopback ---------------------------------------------
nc -l 127.0.0.1 "$SOCKET_PORT" < /dev/null > "$W/out/sock.bin" &
NC_PID=$!
sleep 0.3
J=$(lp -d tbsock -t socket "$W/doc.pdf" | jobnum)
S=$(wait_job "$J")
wait "$NC_PID" 2>/dev/null || true
NC_PID=""
case "$S" in completed*) ;; *) fail "socket: job ended $S" ;; esac
if "$INSPECT" -q "$W/out/sock.bin" > "$W/jobs/sock.txt" 2>&1; then ok "socket: $(cat "$W/jobs/sock.txt")"; else fail "socket: $(cat "$W/jobs/sock.txt")"; fi

# --- the filter chain without a scheduler --------------------------------------------
if cupsfilter -p "$BUILD/ppd/tessaband.ppd" -e -m printer/tb -o Resolution=300dpi -o PageSize=Letter \
     "$W/doc.pdf" > "$W/jobs/cupsfilter.bin" 2> "$W/jobs/cupsfilter.log" &&
   "$INSPECT" --json "$W/jobs/cupsfilter.bin" > "$W/jobs/cupsfilter.json"; then
  expect cupsfilter "resolution" "$(field cupsfilter G resolution)" 300
  expect cupsfilter "media" "$(field cupsfilter P media)" Letter
else
  fail "cupsfilter: $(tail -3 "$W/jobs/cupsfilter.log")"
fi

pid=$CUPSD_PID
stop_cupsd
kill -0 "$pid" 2>/dev/null && fail "cupsd still running"
echo "elapsed: $(( $(date +%s) - T0 )) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
