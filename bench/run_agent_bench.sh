#!/usr/bin/env bash
# Load test of the SNMP agent against Net-SNMP's snmpd and a bare UDP echo
# server, all on loopback, with the same load generator (v2c, N outstanding
# requests over one socket), then the same for SNMPv3 authPriv (SHA-256 +
# AES, user upsmon, configured alike in both agents). The v2c table ends with
# SETs of sysContact.0 through each agent's write community (snmpd's
# rwcommunity). Prints two tables.
#   BUILD        build folder with the tools (default: build-agent-rel, Release)
#   SECONDS_RUN  seconds per measurement (default 5)
#   OUTSTANDING  outstanding requests (default 16)
#   AGENT_EVENTS 1: the agent keeps every request's event, as when the
#                rack's packet inspector is wired (default: no event sink)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-agent-rel}
secs=${SECONDS_RUN:-5}
n=${OUTSTANDING:-16}
loadgen=$build/snmpengine_loadgen_tool
agenttool=$build/snmpengine_agent_tool
for t in "$loadgen" "$agenttool"; do
  [ -x "$t" ] || { echo "missing $t (build the Release tools first)" >&2; exit 1; }
done
command -v snmpd >/dev/null || [ -x /usr/sbin/snmpd ] || { echo "snmpd not installed" >&2; exit 1; }
snmpd_bin=$(command -v snmpd || echo /usr/sbin/snmpd)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a tool that prints "port N" and waits for that line. It runs inside
# a command substitution, so its process id goes through a file.
start_tool() {  # name args...
  local name=$1; shift
  "$@" >"$work/$name.out" 2>&1 &
  echo $! >"$work/$name.pid"
  for _ in $(seq 100); do
    grep -q '^port ' "$work/$name.out" 2>/dev/null && break
    sleep 0.05
  done
  awk '/^port /{print $2; exit}' "$work/$name.out"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

events=()
[ "${AGENT_EVENTS:-0}" = 1 ] && events=(--events)
agent_port=$(start_tool agent "$agenttool" --nodes 5000 --v3 --write-community private "${events[@]}")
agent_pid=$(cat "$work/agent.pid")
echo_port=$(start_tool echo "$agenttool" --echo)
echo_pid=$(cat "$work/echo.pid")
pids+=("$agent_pid" "$echo_pid")

snmpd_port=$(free_port)
v3_auth_pass='GlimTorq60817?'
v3_priv_pass='VendKops39052%'
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmpd_port
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
createUser upsmon SHA-256 $v3_auth_pass AES $v3_priv_pass
rouser upsmon priv
CONF
mkdir -p "$work/snmpd-state"
SNMP_PERSISTENT_DIR=$work/snmpd-state MIBS= "$snmpd_bin" -f -Lo -C -c "$work/snmpd.conf" >"$work/snmpd.log" 2>&1 &
pids+=($!)
snmpd_pid=$!
for _ in $(seq 100); do
  SNMPCONFPATH=/nonexistent snmpget -v2c -c public -t 0.2 -r 0 -m '' 127.0.0.1:"$snmpd_port" .1.3.6.1.2.1.1.1.0 \
    >/dev/null 2>&1 && break
  sleep 0.1
done

# CPU seconds (user + system) the process has used so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.4f", ($14 + $15) / hz}' "/proc/$1/stat"; }

# One loadgen line with the serving process's CPU time per answered request
# (microseconds) appended.
run() {  # label port mode extra...
  local label=$1 port=$2 mode=$3; shift 3
  local pid=$agent_pid
  case $label in snmpd*) pid=$snmpd_pid ;; echo*) pid=$echo_pid ;; esac
  local before line
  before=$(cpu_seconds "$pid")
  line=$("$loadgen" --target 127.0.0.1:"$port" --mode "$mode" --outstanding "$n" --seconds "$secs" --label "$label" "$@")
  awk -v line="$line" -v before="$before" -v after="$(cpu_seconds "$pid")" -v secs="$secs" 'BEGIN {
    split(line, f, " "); reqs = f[4] * secs
    printf "%s %.1f\n", line, (reqs > 0 ? (after - before) * 1e6 / reqs : 0) }'
}

v3() { run "$@" --v3 --user upsmon --auth SHA-256 --auth-pass "$v3_auth_pass" --priv AES --priv-pass "$v3_priv_pass"; }

results=$work/results
{
  run echo "$echo_port" get --echo
  run corvane "$agent_port" get --oid 1.3.6.1.2.1.1.1.0
  run snmpd "$snmpd_port" get --oid 1.3.6.1.2.1.1.1.0
  run corvane "$agent_port" getnext --subtree 1.3.6.1.2.1.1
  run snmpd "$snmpd_port" getnext --subtree 1.3.6.1.2.1.1
  run corvane "$agent_port" bulk --subtree 1.3.6.1.2.1.1 --max-rep 20
  run snmpd "$snmpd_port" bulk --subtree 1.3.6.1.2.1.1 --max-rep 20
  run corvane-5k "$agent_port" getnext --subtree 1.3.6.1.4.1.99999
  run corvane-5k "$agent_port" bulk --subtree 1.3.6.1.4.1.99999 --max-rep 20
  run corvane "$agent_port" set --community private --oid 1.3.6.1.2.1.1.4.0
  run snmpd "$snmpd_port" set --community private --oid 1.3.6.1.2.1.1.4.0
} >"$results"
v3results=$work/v3results
{
  v3 corvane "$agent_port" get --oid 1.3.6.1.2.1.1.1.0
  v3 snmpd "$snmpd_port" get --oid 1.3.6.1.2.1.1.1.0
  v3 corvane "$agent_port" getnext --subtree 1.3.6.1.2.1.1
  v3 snmpd "$snmpd_port" getnext --subtree 1.3.6.1.2.1.1
  v3 corvane "$agent_port" bulk --subtree 1.3.6.1.2.1.1 --max-rep 20
  v3 snmpd "$snmpd_port" bulk --subtree 1.3.6.1.2.1.1 --max-rep 20
} >"$v3results"

echo "v2c over loopback, $n outstanding requests, ${secs}s per row ($(nproc) cores)"
printf '%-12s %-8s %12s %12s %9s %9s %6s %10s\n' target request "requests/s" "varbinds/s" "p50 us" "p99 us" lost "cpu us/req"
while read -r label mode out rps vbs p50 p99 lost cpu; do
  printf '%-12s %-8s %12s %12s %9s %9s %6s %10s\n' "$label" "$mode" "$rps" "$vbs" "$p50" "$p99" "$lost" "$cpu"
done <"$results"
awk '
  $1=="corvane" && $2=="get" {cg=$4} $1=="snmpd" && $2=="get" {sg=$4}
  $1=="corvane" && $2=="bulk" {cb=$5} $1=="snmpd" && $2=="bulk" {sb=$5}
  $1=="corvane" && $2=="get" {cc=$9} $1=="snmpd" && $2=="get" {sc=$9}
  $1=="corvane" && $2=="set" {cs=$9} $1=="snmpd" && $2=="set" {ss=$9}
  END { if (sg>0 && sb>0) printf "GET requests/s ratio %.1fx, GETBULK varbinds/s ratio %.1fx (corvane / snmpd)\n", cg/sg, cb/sb
        if (sc>0) printf "GET CPU per request: corvane %.1f us, snmpd %.1f us (%.2f of snmpd)\n", cc, sc, cc/sc
        if (ss>0) printf "SET CPU per request: corvane %.1f us, snmpd %.1f us (%.2f of snmpd)\n", cs, ss, cs/ss }
' "$results"

echo
echo "SNMPv3 authPriv (SHA-256 + AES) over loopback, $n outstanding requests, ${secs}s per row"
printf '%-12s %-8s %12s %12s %9s %9s %6s %10s\n' target request "requests/s" "varbinds/s" "p50 us" "p99 us" lost "cpu us/req"
while read -r label mode out rps vbs p50 p99 lost cpu; do
  printf '%-12s %-8s %12s %12s %9s %9s %6s %10s\n' "$label" "$mode" "$rps" "$vbs" "$p50" "$p99" "$lost" "$cpu"
done <"$v3results"
awk '
  $1=="corvane" && $2=="get" {cg=$4} $1=="snmpd" && $2=="get" {sg=$4}
  $1=="corvane" && $2=="bulk" {cb=$5} $1=="snmpd" && $2=="bulk" {sb=$5}
  $1=="corvane" && $2=="get" {cc=$9} $1=="snmpd" && $2=="get" {sc=$9}
  END { if (sg>0 && sb>0) printf "SNMPv3 GET requests/s ratio %.1fx, GETBULK varbinds/s ratio %.1fx (corvane / snmpd)\n", cg/sg, cb/sb
        if (sc>0) printf "SNMPv3 GET CPU per request: corvane %.1f us, snmpd %.1f us (%.2f of snmpd)\n", cc, sc, cc/sc }
' "$v3results"
