# A private, throw-away cupsd for tests: its own configuration, spool and
# logs under a work directory, listening on loopback and a domain socket.
# Source this file, then: start_cupsd WORKDIR PORT; ...; stop_cupsd.
# Sets CUPS_SERVER for lp, lpadmin, lpstat and cancel; CUPSD_PID.

CUPSD_PID=""

start_cupsd() {  # work dir, port
  local w=$1 port=$2
  mkdir -p "$w"/conf/ppd "$w"/spool/tmp "$w"/cache "$w"/state "$w"/log
  cat > "$w/conf/cups-files.conf" <<CONF
ServerRoot $w/conf
RequestRoot $w/spool
TempDir $w/spool/tmp
CacheDir $w/cache
StateDir $w/state
ErrorLog $w/log/error_log
AccessLog $w/log/access_log
PageLog $w/log/page_log
FileDevice Yes
SystemGroup root
User lp
Group lp
CONF
  cat > "$w/conf/cupsd.conf" <<CONF
LogLevel debug
MaxLogSize 0
Listen 127.0.0.1:$port
Listen $w/cups.sock
Browsing No
WebInterface No
ErrorPolicy abort-job
JobKillDelay 5
PreserveJobFiles No
MaxJobs 0
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  export CUPS_SERVER="$w/cups.sock"
  cupsd -f -c "$w/conf/cupsd.conf" -s "$w/conf/cups-files.conf" < /dev/null > "$w/log/cupsd.out" 2>&1 &
  CUPSD_PID=$!
  for _ in $(seq 1 100); do
    [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ] && return 0
    sleep 0.1
  done
  return 1
}

stop_cupsd() {
  if [ -n "$CUPSD_PID" ] && kill -0 "$CUPSD_PID" 2>/dev/null; then
    kill -TERM "$CUPSD_PID"
    for _ in $(seq 1 100); do kill -0 "$CUPSD_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$CUPSD_PID" 2>/dev/null || true
  fi
  CUPSD_PID=""
}

# IPP job state of job N on the private cupsd at PORT: "state,reasons".
ipp_job_state() {  # port, job id, test file
  ipptool -c "ipp://127.0.0.1:$1/jobs/$2" "$3" | tail -1
}

write_jobstate_test() {  # file
  cat > "$1" <<'TEST'
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri job-uri $uri
  ATTR name requesting-user-name root
  ATTR keyword requested-attributes job-state,job-state-reasons
  STATUS successful-ok
  DISPLAY job-state
  DISPLAY job-state-reasons
}
TEST
}
