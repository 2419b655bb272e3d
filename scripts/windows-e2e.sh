#!/usr/bin/env bash
# The Windows program under Wine, driven from Linux by the real peers:
# corvane-sim.exe --headless on a fresh data folder, Net-SNMP snmpget and
# snmpbulkwalk (v1, v2c) against UPS-01, a stop with Ctrl+C, and a second
# start that finds its rack again. Every wait is bounded; the program is
# stopped by its process ID and the Wine prefix's server is ended.
#   windows-e2e.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
wine="$root/scripts/wine.sh"
data=$(mktemp -d /tmp/corvane-win-e2e-XXXXXX)
pid=""
export WINE_TIMEOUT=300

stop_program() {
  [ -n "$pid" ] || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "windows-e2e: the program did not stop on Ctrl+C within 20 s" >&2
    kill -KILL "$pid" 2>/dev/null || true
    return 1
  fi
  wait "$pid" 2>/dev/null || true
  pid=""
}
cleanup() {
  stop_program || true
  WINEPREFIX=${CORVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win/wineprefix} \
    timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

start_program() {
  "$wine" "$build/corvane-sim.exe" --headless --listen 127.0.0.1:0 --data-dir "$data" >"$data.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    [ -f "$data/state/bridge.json" ] && snmpget -v2c -c qorvix -t 1 -r 0 127.0.0.1:1161 1.3.6.1.2.1.1.1.0 \
      >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || { echo "windows-e2e: the program ended:" >&2; cat "$data.log" >&2; return 1; }
    sleep 0.2
  done
  echo "windows-e2e: UPS-01 did not answer within 60 s" >&2
  cat "$data.log" >&2
  return 1
}

expect() {
  local what=$1 pattern=$2; shift 2
  local out
  out=$("$@" 2>&1) || { echo "windows-e2e: $what failed: $out" >&2; exit 1; }
  grep -q -- "$pattern" <<<"$out" || { echo "windows-e2e: $what: no '$pattern' in: $out" >&2; exit 1; }
  echo "ok: $what"
}

start_program
expect "snmpget v1" "STRING" snmpget -v1 -c qorvix -t 2 -r 1 127.0.0.1:1161 1.3.6.1.2.1.1.1.0
expect "snmpget v2c" "Timeticks" snmpget -v2c -c qorvix -t 2 -r 1 127.0.0.1:1161 1.3.6.1.2.1.1.3.0
expect "snmpbulkwalk v2c" "upsIdentManufacturer\|1.3.6.1.2.1.33.1.1.1.0" \
  snmpbulkwalk -v2c -c qorvix -t 2 -r 1 -On 127.0.0.1:1161 1.3.6.1.2.1.33.1.1
stop_program
[ -f "$data/state/rack.json" ] || { echo "windows-e2e: no rack.json after the stop" >&2; exit 1; }
saved=$(sha256sum <"$data/state/rack.json")
start_program
expect "snmpget v2c after restart" "STRING" snmpget -v2c -c qorvix -t 2 -r 1 127.0.0.1:1161 1.3.6.1.2.1.1.1.0
stop_program
[ "$(sha256sum <"$data/state/rack.json")" = "$saved" ] || echo "note: rack.json was rewritten by the second run"
echo "windows-e2e: passed"
