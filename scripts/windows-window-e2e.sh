#!/usr/bin/env bash
# The Windows program's window under Wine, with the fake msedge.exe the build
# makes (tests/shell/fake_msedge.cpp) registered where the program looks for
# Edge (the user's App Paths entry): the program starts it with the page's
# address and its profile folder, a second copy makes the running one present
# its window (the fake sees a second start, as Edge would open a new window)
# and exits 0, and the program ends cleanly when "Edge" ends. Runs in a Wine
# prefix of its own, so the registry entry and the server it ends touch no
# other test. Every wait is bounded; programs are stopped by process ID.
#   windows-window-e2e.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
wine="$root/scripts/wine.sh"
export CORVANE_WINEPREFIX=${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win/wineprefix-window
export WINE_TIMEOUT=300
data=$(mktemp -d /tmp/corvane-win-window-XXXXXX)
log="$data.fake-msedge.log"
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
pid=""

winpath() { printf 'Z:%s' "${1//\//\\}"; }
fail() {
  echo "windows-window-e2e: $*" >&2
  [ -f "$log" ] && sed 's/^/  fake: /' "$log" >&2
  [ -f "$data.log" ] && sed 's/^/  program: /' "$data.log" >&2
  exit 1
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  "$wine" reg delete "$app_paths" /f >/dev/null 2>&1 || true
  WINEPREFIX=$CORVANE_WINEPREFIX timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$data" "$data.log" "$log" "$log.quit"
}
trap cleanup EXIT

# How often the fake was started.
starts() { grep -sc '^start ' "$log" || true; }
started_twice() { [ "$(starts)" = 2 ]; }
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 300); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what did not happen within 60 s"
}

"$wine" reg add "$app_paths" /ve /d "$(winpath "$build/fake-edge/msedge.exe")" /f >/dev/null
export FAKE_MSEDGE_LOG
FAKE_MSEDGE_LOG=$(winpath "$log")
# No display under Wine here, so the fake has no window: presenting then
# opens a new one, which the fake logs as a second start.
export FAKE_MSEDGE_WINDOW=0

"$wine" "$build/corvane-sim.exe" --data-dir "$data" >"$data.log" 2>&1 &
pid=$!
wait_for "the start of Edge" grep -sq '^end$' "$log"
wait_for "the bridge file" test -f "$data/state/bridge.json"
url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$data/state/bridge.json")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$data/state/bridge.json")
grep -qxF "arg=--app=$url/#token=$token" "$log" || fail "Edge was not given the page's address"
grep -q '^arg=--user-data-dir=.*state[\\/]webview2$' "$log" || fail "Edge was not given the profile folder"
grep -qxF 'arg=--window-size=1220,680' "$log" || fail "Edge was not given the window size"
grep -qxF 'arg=--start-maximized' "$log" || fail "Edge was not asked to start maximised"
echo "ok: Edge app window started with the page, its profile and size"

# A second copy: the running one presents its window, the second exits 0.
[ "$(starts)" = 1 ] || fail "Edge started more than once"
set +e
"$wine" "$build/corvane-sim.exe" --data-dir "$data" >"$data.second.log" 2>&1
second=$?
set -e
[ "$second" = 0 ] || fail "the second copy exited $second: $(cat "$data.second.log")"
rm -f "$data.second.log"
wait_for "the second start of Edge" started_twice
grep -q '^start pid=[0-9]* handoff=1$' "$log" || fail "the second start did not go to the running Edge"
kill -0 "$pid" 2>/dev/null || fail "the running copy ended"
echo "ok: a second copy presents the running copy's window and exits 0"

# Edge ends: the program runs its shut-down and ends with code 0.
touch "$log.quit"
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within 30 s of Edge ending"
set +e
wait "$pid"
rc=$?
set -e
pid=""
[ "$rc" = 0 ] || fail "the program exited $rc after Edge ended"
[ ! -f "$data/state/bridge.json" ] || fail "bridge.json left behind"
[ -f "$data/state/rack.json" ] || fail "no rack.json after the shut-down"
echo "ok: the program ends cleanly when Edge ends"
echo "windows-window-e2e: passed"
