# Network UPS Tools against the simulator, as a site runs it: corvane-sim
# headless on a temporary data folder, NUT's snmp-ups driver polling one of
# its instances, upsd serving what the driver read, and upsc, upscmd and upsrw
# asking upsd. Everything runs as the calling user in one temporary folder,
# on free loopback ports, and is stopped by its process ID.
#
# Sourced by the tests/nut/*_test.sh scripts, which set SIM (the corvane-sim
# executable) first and call, in order:
#   nut_require_tools             exits 0 with a message when NUT is missing
#   nut_begin                     the work folder and the clean-up trap
#   sim_start                     the simulator, its bridge answering, its
#                                 inspector's events followed into a file
#   sim_add NAME MIB              an instance on loopback with a write community
#   nut_add_ups NAME MAPPING [VERSION]
#                                 snmp-ups (mibs=MAPPING) for instance NAME
#   nut_serve                     upsd for every unit added
# then drive and check with nut_cmd, nut_rw, nut_var, nut_wait, ctl, sim_get,
# sim_utility and sim_events.

# Debian's /sbin/upsd and /sbin/upsdrvctl read /etc/nut/nut.conf and do
# nothing while its MODE is "none" (the package's default); the daemons
# themselves are beside the drivers.
NUT_LIB=${NUT_LIB:-/lib/nut}
NUT_USER=nutadmin
NUT_PASSWORD=nut-test-password

SIM_COMMUNITY=nut-write-community
declare -A SNMP_PORTS=()
nut_failures=0
nut_pids=()

nut_require_tools() {
  local t
  for t in "$NUT_LIB/snmp-ups" "$NUT_LIB/upsd" upsc upscmd upsrw snmpget python3 jq; do
    if ! command -v "$t" >/dev/null 2>&1; then
      echo "SKIP: $t is not installed (scripts/setup.sh installs nut-snmp, nut-server, nut-client, snmp, jq)"
      exit 0
    fi
  done
}

# A port on loopback that nothing holds at the moment of asking.
free_port() {  # udp|tcp
  python3 -c 'import socket, sys
kind = socket.SOCK_DGRAM if sys.argv[1] == "udp" else socket.SOCK_STREAM
s = socket.socket(socket.AF_INET, kind); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' "$1"
}

nut_begin() {
  WORK=$(mktemp -d)
  DATA=$WORK/data
  NUT_DIR=$WORK/nut
  mkdir -p "$DATA" "$NUT_DIR"
  chmod 700 "$NUT_DIR"
  trap nut_end EXIT
}

# Stops what this script started, by PID, newest first, and shows the logs
# when something failed.
nut_end() {
  local st=$? i
  for ((i = ${#nut_pids[@]} - 1; i >= 0; i--)); do
    kill "${nut_pids[i]}" 2>/dev/null || true
    wait "${nut_pids[i]}" 2>/dev/null || true
  done
  if [ "$st" -ne 0 ] || [ "$nut_failures" -ne 0 ]; then
    for f in "$WORK"/data/sim.log "$NUT_DIR"/*.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
    done
    if [ -s "$WORK/events.jsonl" ]; then
      echo "--- the inspector's SET and control events"
      jq -r 'select(.operation != "GET" and .operation != "GETNEXT") | "\(.instanceName) \(.summary)"' \
        "$WORK/events.jsonl" | tail -n 40
    fi
  fi
  rm -rf "$WORK"
  [ "$nut_failures" -eq 0 ] || exit 1
  exit "$st"
}

ctl() { "$SIM" ctl --data-dir "$DATA" "$@"; }

sim_start() {
  "$SIM" --headless --listen 127.0.0.1:0 --data-dir "$DATA" >"$DATA/sim.log" 2>&1 &
  nut_pids+=($!)
  local i st
  for i in $(seq 120); do
    st=0
    ctl status >/dev/null 2>&1 || st=$?
    [ "$st" -eq 0 ] && break
    [ "$st" -eq 3 ] || { echo "ctl status failed ($st)" >&2; return 1; }
    sleep 0.5
  done
  [ "$st" -eq 0 ] || { echo "the simulator did not come up" >&2; return 1; }
  # The new rack's UPS-01 answers on a fixed port; the tests add their own.
  ctl stop UPS-01 >/dev/null
  sim_follow_events
}

sim_id() { ctl --json status | jq -r --arg n "$1" '.[] | select(.name == $n) | .id'; }

# sim_add NAME MIB: the instance answers on 127.0.0.1 only, on a free port
# (SNMP_PORTS[NAME]), with SIM_COMMUNITY as its write community.
sim_add() {
  local name=$1 mib=$2 id args
  SNMP_PORTS[$name]=$(free_port udp)
  ctl add --name "$name" --mib "$mib" --port "${SNMP_PORTS[$name]}" >/dev/null
  id=$(sim_id "$name")
  args=$(ctl --json status | jq -c --arg id "$id" --arg c "$SIM_COMMUNITY" \
    '[$id, (.[] | select(.id == $id) | .snmpConfig
      | .bindMode = "specific_ipv4" | .bindIp = "127.0.0.1" | .writeCommunity = $c)]')
  ctl call UpdateNetworkConfig "$args" >/dev/null
  ctl wait "$name" state=Running --timeout 30 >/dev/null
}

# A value as a manager reads it from the instance (snmpget -Oqv).
sim_get() {  # NAME OID
  snmpget -v2c -c "$SIM_COMMUNITY" -Oqv -t 2 -r 1 127.0.0.1:"${SNMP_PORTS[$1]}" "$2"
}

# The utility (mains) present or absent, as the page's switch sets it.
sim_utility() {  # NAME true|false
  ctl call SetUtilityPresent "[\"$(sim_id "$1")\", $2]" >/dev/null
}

# The inspector keeps its last 500 events, which NUT's polling fills in
# seconds, so the whole stream is kept from the start.
sim_follow_events() {
  ctl --json events --follow >"$WORK/events.jsonl" 2>"$WORK/events.err" &
  nut_pids+=($!)
}

# The instance's inspector summaries since sim_follow_events, one a line; a
# last line the follower is still writing is skipped.
sim_events() { jq -rR --arg n "$1" 'fromjson? | select(.instanceName == $n) | .summary' "$WORK/events.jsonl"; }

# nut_add_ups NAME MAPPING [VERSION]: a section for instance NAME in ups.conf
# and its snmp-ups driver with that mapping (mibs=MAPPING) and SNMP version,
# speaking with the instance's write community (NUT uses one community for
# reading and writing). The driver runs in the foreground of its own process;
# its socket appearing in the state folder is the sign that it has read the
# unit once.
nut_add_ups() {
  local name=$1 mapping=$2 version=${3:-v2c} i
  export NUT_CONFPATH=$NUT_DIR NUT_STATEPATH=$NUT_DIR NUT_ALTPIDPATH=$NUT_DIR
  [ -f "$NUT_DIR/ups.conf" ] || printf 'pollinterval = 1\n' >"$NUT_DIR/ups.conf"
  cat >>"$NUT_DIR/ups.conf" <<EOF
[$name]
  driver = snmp-ups
  port = 127.0.0.1:${SNMP_PORTS[$name]}
  community = $SIM_COMMUNITY
  snmp_version = $version
  mibs = $mapping
  pollfreq = 2
  snmp_retries = 1
EOF
  chmod 600 "$NUT_DIR/ups.conf"
  "$NUT_LIB/snmp-ups" -a "$name" -u "$(id -un)" -F >"$NUT_DIR/driver-$name.log" 2>&1 &
  nut_pids+=($!)
  for i in $(seq 100); do
    [ -S "$NUT_DIR/snmp-ups-$name" ] && return 0
    kill -0 "${nut_pids[-1]}" 2>/dev/null || break
    sleep 0.2
  done
  echo "snmp-ups for $name did not open its socket" >&2
  return 1
}

# The mapping snmp-ups picks for instance NAME when left to find it
# (mibs=auto, its default): one update of the driver, run on its own.
nut_detect() {  # NAME [VERSION]
  NUT_STATEPATH=$WORK "$NUT_LIB/snmp-ups" -s "detect-$1" -x port=127.0.0.1:"${SNMP_PORTS[$1]}" \
    -x community="$SIM_COMMUNITY" -x snmp_version="${2:-v2c}" -x snmp_retries=1 -u "$(id -un)" -d 1 2>&1 |
    sed -n 's/^driver.version.data: \(.*\) MIB .*/\1/p'
}

# upsd on a free loopback port, serving every unit added, with one user who
# may run commands and set variables. Sets UPSD (address:port).
nut_serve() {
  local port name
  port=$(free_port tcp)
  UPSD=127.0.0.1:$port
  printf 'LISTEN 127.0.0.1 %s\n' "$port" >"$NUT_DIR/upsd.conf"
  cat >"$NUT_DIR/upsd.users" <<EOF
[$NUT_USER]
  password = $NUT_PASSWORD
  actions = SET
  instcmds = ALL
EOF
  chmod 600 "$NUT_DIR/upsd.conf" "$NUT_DIR/upsd.users"
  "$NUT_LIB/upsd" -u "$(id -un)" -F >"$NUT_DIR/upsd.log" 2>&1 &
  nut_pids+=($!)
  for name in "${!SNMP_PORTS[@]}"; do
    [ -S "$NUT_DIR/snmp-ups-$name" ] || continue
    nut_wait "$name" ups.status '.+' 30 >/dev/null || return 1
  done
}

nut_var() { upsc "$1@$UPSD" "$2" 2>/dev/null; }  # NAME VAR

# nut_wait NAME VAR REGEX SECONDS: waits until upsc shows VAR of unit NAME
# matching REGEX (the whole value); prints the value, or fails after SECONDS.
nut_wait() {
  local name=$1 var=$2 re=$3 secs=$4 v="" deadline=$((SECONDS + $4))
  while :; do
    v=$(nut_var "$name" "$var" || true)
    if [[ "$v" =~ ^($re)$ ]]; then
      printf '%s\n' "$v"
      return 0
    fi
    ((SECONDS < deadline)) || break
    sleep 0.3
  done
  echo "$name: $var is '$v' after ${secs}s, expected /$re/" >&2
  return 1
}

# nut_wait_status NAME FLAG SECONDS: ups.status holds FLAG (OL, OB, OFF, ...).
nut_wait_status() { nut_wait "$1" ups.status "(.* )?$2( .*)?" "$3" >/dev/null; }

# An instant command through upsd, waiting for the driver's answer: upscmd
# prints "OK" when the unit took the SET and "ERR FAILED" when it refused it.
nut_cmd() {  # NAME COMMAND [VALUE]
  local name=$1
  shift
  upscmd -u "$NUT_USER" -p "$NUT_PASSWORD" -w -t 15 "$name@$UPSD" "$@" 2>&1 | grep -v '^Init SSL' || true
}

nut_rw() {  # NAME VAR=VALUE
  upsrw -u "$NUT_USER" -p "$NUT_PASSWORD" -w -t 15 -s "$2" "$1@$UPSD" 2>&1 | grep -v '^Init SSL' || true
}

# check NAME COMMAND...: runs one check, reports it, counts a failure and
# goes on with the next.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    nut_failures=$((nut_failures + 1))
  fi
}
