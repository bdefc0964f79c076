#!/usr/bin/env bash
# End-to-end test of tessaband-printer-app: starts it on loopback with its
# own state directory, checks it with ipptool's standard tests, prints PWG
# raster, JPEG, PNG and PDF and validates every output with
# tessaband-inspect, compares its stream with the filter's for the same
# raster, and prints a PDF through CUPS with a driverless queue
# (lpadmin -m everywhere). Stops everything it started.
#
# Usage: printer_app_e2e.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: printer_app_e2e.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
APP="$BUILD/tools/tessaband-printer-app"
INSPECT="$BUILD/tools/tessaband-inspect"
FILTER="$BUILD/src/tessaband"
APP_PORT=${TB_APP_PORT:-8642}
CUPS_PORT=${TB_CUPS_PORT:-8641}
SOCKET_PORT=${TB_SOCKET_PORT:-9641}
IPPTOOL_DIR=/usr/share/cups/ipptool

[ -x "$APP" ] || { echo "skipped: tessaband-printer-app was not built"; exit 77; }

W=$(mktemp -d /tmp/tessaband-app.XXXXXX)
chmod 0755 "$W"
mkdir -p "$W/spool" "$W/out" "$W/docs" "$W/jobs"
APP_PID=""
NC_PID=""
passed=0
failed=0
. "$SOURCE/tests/cups/private_cupsd.sh"

cleanup() {
  [ -n "$NC_PID" ] && kill "$NC_PID" 2>/dev/null || true
  stop_cupsd
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill -TERM "$APP_PID"
    for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$APP_PID" 2>/dev/null || true
  fi
  if [ "$failed" -eq 0 ] && [ -z "${TB_KEEP:-}" ]; then rm -rf "$W"; else echo "work directory kept: $W"; fi
}
trap cleanup EXIT
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
die() {
  fail "$*"
  tail -30 "$W/app.log" 2>/dev/null || true
  echo "$passed passed, $failed failed"
  exit 1
}

# --- the application, on loopback, with its own state ----------------------------
# Printers are added over IPP (Create-Printer on the system service), not
# with the command line client, which talks to a per-user socket shared with
# any other instance.
"$APP" server -o server-port="$APP_PORT" -o listen-hostname=127.0.0.1 -o spool-directory="$W/spool" \
  -o log-file="$W/app.log" -o log-level=debug -o server-options=no-tls > "$W/server.out" 2>&1 &
APP_PID=$!
cat > "$W/system.test" <<'TEST'
{
  OPERATION Get-System-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $uri
  STATUS successful-ok
}
TEST
cat > "$W/create-printer.test" <<TEST
{
  OPERATION Create-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri \$uri
  ATTR name requesting-user-name root
  ATTR keyword printer-service-type print
  ATTR keyword smi55357-driver tessaband_mono
  ATTR uri smi55357-device-uri file://$W/out
  GROUP printer-attributes-tag
  ATTR name printer-name tb
  STATUS successful-ok
}
TEST
SYSTEM_URI="ipp://127.0.0.1:$APP_PORT/ipp/system"
for _ in $(seq 1 100); do
  ipptool -q "$SYSTEM_URI" "$W/system.test" 2>/dev/null && break
  sleep 0.1
done
ipptool -t "$SYSTEM_URI" "$W/create-printer.test" > "$W/create.out" 2>&1 || die "Create-Printer: $(cat "$W/create.out")"
ok "server started, printer added with the tessaband_mono driver"
URI="ipp://127.0.0.1:$APP_PORT/ipp/print/tb"

run_ipptool() {  # name, test file, [file]
  local name=$1 test=$2
  shift 2
  if ipptool -t ${1:+-f "$1"} "$URI" "$test" > "$W/jobs/$name.ipptool" 2>&1; then
    ok "ipptool $name"
  else
    fail "ipptool $name: $(grep -E 'FAIL|EXPECTED|GOT' "$W/jobs/$name.ipptool" | head -5)"
  fi
}
run_ipptool get-printer-attributes "$IPPTOOL_DIR/get-printer-attributes.test"
run_ipptool validate-job "$IPPTOOL_DIR/validate-job.test"

ipptool -tv "$URI" "$IPPTOOL_DIR/get-printer-attributes.test" > "$W/attrs.txt" 2>&1 || true
for want in "pwg-raster-document-type-supported (keyword) = black_8" \
            "printer-resolution-supported (1setOf resolution) = 300dpi,600dpi" \
            "sides-supported (1setOf keyword) = one-sided,two-sided-long-edge,two-sided-short-edge" \
            "application/pdf" "na_oficio_8.5x13.4in" "tessaband-brightness"; do
  grep -qF -- "$want" "$W/attrs.txt" && ok "attributes: $want" || fail "attributes: no '$want'"
done

# --- documents in every input format ---------------------------------------------------
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=3 -dcupsBitsPerColor=8 -r300 \
   -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$W/docs/doc.pwg" "$SOURCE/data/testpage.ps" 2>/dev/null
ps2pdf -sPAPERSIZE=a4 "$SOURCE/data/testpage.ps" "$W/docs/doc.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r50 -dLastPage=1 -sPAPERSIZE=a4 -dFIXEDMEDIA \
   -sOutputFile="$W/docs/doc.jpg" "$SOURCE/data/testpage.ps" 2>/dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r50 -dLastPage=1 -sPAPERSIZE=a4 -dFIXEDMEDIA \
   -sOutputFile="$W/docs/doc.png" "$SOURCE/data/testpage.ps" 2>/dev/null

# Prints FILE with ipptool's print-job test, waits for the output, validates it.
print_file() {  # name, file, expected pages
  local name=$1 file=$2 pages=$3
  rm -f "$W/out/"*
  run_ipptool "print-$name" "$IPPTOOL_DIR/print-job.test" "$file"
  local out=""
  for _ in $(seq 1 300); do
    out=$(ls "$W/out/"* 2>/dev/null | head -1)
    if [ -n "$out" ] && grep -q "Completed" <(grep "\[Job" "$W/app.log" | tail -3); then break; fi
    sleep 0.1
  done
  sleep 0.3
  [ -n "$out" ] || { fail "$name: no output"; return 1; }
  cp "$out" "$W/jobs/$name.bin"
  if "$INSPECT" --json --render "$W/jobs/$name-pages" "$W/jobs/$name.bin" > "$W/jobs/$name.json" 2> "$W/jobs/$name.err"; then
    local got
    got=$(jq -r 'select(.summary) | .pages' "$W/jobs/$name.json")
    [ "$got" = "$pages" ] && ok "$name: valid stream of $pages pages" || fail "$name: $got pages, expected $pages"
  else
    fail "$name: stream does not validate: $(cat "$W/jobs/$name.err")"
  fi
}
print_file pwg "$W/docs/doc.pwg" 2
print_file pdf "$W/docs/doc.pdf" 2
print_file jpeg "$W/docs/doc.jpg" 1
print_file png "$W/docs/doc.png" 1

# --- the same raster through the filter and the application -----------------------------
# print-job.test sends no job name: PAPPL calls the job "Untitled". Compare past the J record's clock.
"$FILTER" 1 "$(id -un)" Untitled 1 "PageSize=A4 Resolution=300dpi" "$W/docs/doc.pwg" > "$W/jobs/filter.bin" 2>/dev/null
if [ -f "$W/jobs/pwg.bin" ] && cmp -s <(tail -c +67 "$W/jobs/filter.bin") <(tail -c +67 "$W/jobs/pwg.bin"); then
  ok "the application's stream equals the filter's for the same raster (apart from the J record's date)"
else
  cmp <(tail -c +67 "$W/jobs/filter.bin") <(tail -c +67 "$W/jobs/pwg.bin") || true
  fail "streams of the application and the filter differ"
fi

# --- vendor settings as job attributes -------------------------------------------------
cat > "$W/print-vendor.test" <<'TEST'
{
  NAME "Print with the printer's settings"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR mimeMediaType document-format image/pwg-raster
  GROUP job-attributes-tag
  ATTR integer tessaband-brightness 50
  ATTR keyword tessaband-feeding on
  ATTR keyword sides two-sided-short-edge
  FILE $filename
  STATUS successful-ok
}
TEST
rm -f "$W/out/"*
if ipptool -t -f "$W/docs/doc.pwg" "$URI" "$W/print-vendor.test" > "$W/jobs/vendor.ipptool" 2>&1; then
  for _ in $(seq 1 100); do [ -n "$(ls "$W/out" 2>/dev/null)" ] && break; sleep 0.1; done
  sleep 1
  "$INSPECT" --json "$W/out/"* > "$W/jobs/vendor.json" 2>&1 || true
  [ "$(jq -r 'select(.record == "S") | .feeding' "$W/jobs/vendor.json")" = 1 ] && ok "vendor: feeding on" || fail "vendor: feeding"
  [ "$(jq -r 'select(.record == "S") | .duplex' "$W/jobs/vendor.json")" = 2 ] && ok "vendor: short-edge duplex" || fail "vendor: duplex"
  if ! cmp -s <(tail -c +67 "$W/out/"*) <(tail -c +67 "$W/jobs/pwg.bin"); then ok "vendor: brightness changes the page"; else fail "vendor: brightness had no effect"; fi
else
  fail "vendor settings job: $(grep -E 'FAIL|GOT' "$W/jobs/vendor.ipptool" | head -3)"
fi

# --- the web interface in a real browser --------------------------------------------------
# Print with brightness 30 and feeding on as job attributes, then make them
# the printer's defaults through the web form: the next job without
# attributes must carry them, byte for byte the same stream.
sed -e 's/ATTR integer tessaband-brightness 50/ATTR integer tessaband-brightness 30/' \
    -e '/ATTR keyword sides two-sided-short-edge/d' "$W/print-vendor.test" > "$W/print-explicit.test"
print_stream() {  # test file, output copy
  rm -f "$W/out/"*
  ipptool -t -f "$W/docs/doc.pwg" "$URI" "$1" > /dev/null 2>&1 || return 1
  for _ in $(seq 1 100); do [ -n "$(ls "$W/out" 2>/dev/null)" ] && grep -q "Completed" <(tail -5 "$W/app.log") && break; sleep 0.1; done
  sleep 0.5
  cp "$W/out/"* "$2"
}
if command -v chromium > /dev/null && command -v npm > /dev/null; then
  mkdir -p "$W/web" "$SOURCE/out/web-ui"
  cp "$(dirname "$0")/web/package.json" "$(dirname "$0")/web/web_ui.mjs" "$W/web/"
  if (cd "$W/web" && npm install --no-audit --no-fund --loglevel=error > npm.log 2>&1); then
    print_stream "$W/print-explicit.test" "$W/jobs/explicit.bin" || fail "job with explicit settings"
    if node "$W/web/web_ui.mjs" "http://127.0.0.1:$APP_PORT" tb "$SOURCE/out/web-ui" > "$W/web/run.log" 2>&1; then
      ok "$(cat "$W/web/run.log") (screenshots in out/web-ui/)"
      print_stream "$IPPTOOL_DIR/print-job.test" "$W/jobs/defaults.bin" || fail "job with the new defaults"
      if cmp -s <(tail -c +67 "$W/jobs/explicit.bin") <(tail -c +67 "$W/jobs/defaults.bin"); then
        ok "web defaults: the next job carries brightness 30 and feeding on"
      else
        fail "web defaults did not reach the next job's stream"
      fi
    else
      fail "web interface: $(cat "$W/web/run.log")"
    fi
  else
    fail "npm install playwright-core: $(tail -5 "$W/web/npm.log")"
  fi
else
  echo "note: chromium or npm missing, web interface not tested"
fi

# --- a socket device: the stream goes to a listener on loopback -------------------------
sed -e "s|ATTR uri smi55357-device-uri file://$W/out|ATTR uri smi55357-device-uri socket://127.0.0.1:$SOCKET_PORT|" \
    -e 's|ATTR name printer-name tb|ATTR name printer-name tbsock|' "$W/create-printer.test" > "$W/create-socket.test"
if ipptool -t "$SYSTEM_URI" "$W/create-socket.test" > "$W/create-socket.out" 2>&1; then
  nc -l 127.0.0.1 "$SOCKET_PORT" < /dev/null > "$W/jobs/socket.bin" &
  NC_PID=$!
  sleep 0.3
  ipptool -t -f "$W/docs/doc.pwg" "ipp://127.0.0.1:$APP_PORT/ipp/print/tbsock" "$IPPTOOL_DIR/print-job.test" > /dev/null 2>&1 ||
    fail "socket: print-job"
  for _ in $(seq 1 100); do kill -0 "$NC_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$NC_PID" 2>/dev/null || true
  NC_PID=""
  if "$INSPECT" -q "$W/jobs/socket.bin" > "$W/jobs/socket.txt" 2>&1; then
    ok "socket device: $(cat "$W/jobs/socket.txt")"
  else
    fail "socket device: $(cat "$W/jobs/socket.txt")"
  fi
else
  fail "Create-Printer with a socket device: $(cat "$W/create-socket.out")"
fi

# --- CUPS prints to it as a driverless queue --------------------------------------------
write_jobstate_test "$W/jobstate.test"
if [ "$(id -u)" -ne 0 ]; then
  echo "note: a private cupsd needs root; the driverless queue is not tested"
elif start_cupsd "$W/cups" "$CUPS_PORT"; then
  if lpadmin -p app -E -v "$URI" -m everywhere 2> "$W/lpadmin.err"; then
    ok "lpadmin -m everywhere created a driverless queue"
    rm -f "$W/out/"*
    J=$(lp -d app -t driverless "$W/docs/doc.pdf" | sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
    S=""
    for _ in $(seq 1 300); do
      S=$(ipp_job_state "$CUPS_PORT" "$J" "$W/jobstate.test")
      case "$S" in completed* | aborted* | canceled* | processing-stopped*) break ;; esac
      sleep 0.1
    done
    case "$S" in completed*) ok "driverless job completed" ;; *) fail "driverless job ended $S" ;; esac
    for _ in $(seq 1 100); do [ -n "$(ls "$W/out" 2>/dev/null)" ] && grep -q "Completed" <(tail -5 "$W/app.log") && break; sleep 0.1; done
    sleep 0.5
    if "$INSPECT" -q "$W/out/"* > "$W/jobs/driverless.txt" 2>&1; then
      ok "driverless: $(cat "$W/jobs/driverless.txt")"
    else
      fail "driverless output: $(cat "$W/jobs/driverless.txt")"
    fi
  else
    fail "lpadmin -m everywhere: $(cat "$W/lpadmin.err")"
  fi
  stop_cupsd
else
  fail "private cupsd did not start"
fi

kill -TERM "$APP_PID"
for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && fail "the application did not stop" || APP_PID=""
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
