#!/usr/bin/env bash
# The Windows program's window under Wine on an Xvfb display, with the fake
# msedge.exe the build makes (tests/shell/fake_msedge.cpp) registered where
# the program looks for Edge (the user's App Paths entry). The fake shows a
# real top-level window titled like the page, so the program finds, restores
# and follows Edge's window as it would on Windows:
#   1. it starts Edge with the page's address and profile; a second copy
#      restores the running copy's window (no new Edge) and exits 0; closing
#      the window ends the program, and its page's port is free, although the
#      Edge process stays in the background;
#   2. an Edge already running on the profile without its lockfile takes the
#      page from the started one, which ends at once: the program follows
#      that Edge's window, found by its title (a second copy restores it);
#   3. at sign-out (test-tools/end-session.exe sends the messages Windows
#      sends), the program has finished its shut-down when the last message
#      returns (bridge.json gone, rack.json kept), with its window and
#      headless;
#   4. on a window station no user sees (test-tools/hidden-station.exe), as
#      under a service or an SSH login, it serves its page headless and
#      starts no Edge.
# A Wine prefix and an Xvfb of its own; every wait is bounded; programs are
# stopped by process ID.
#   windows-window-e2e.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
wine="$root/scripts/wine.sh"
work=$(mktemp -d /tmp/corvane-win-window-XXXXXX)
# A Wine prefix for this checkout's runs alone (made once, about ten
# seconds): the run ends every Wine process in it.
export CORVANE_WINEPREFIX=${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win/wineprefix-window-$(printf '%s' "$root" | sha256sum | cut -c1-12)
export WINE_TIMEOUT=300
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
pids=()
xvfb=""
data="" log=""

winpath() { printf 'Z:%s' "${1//\//\\}"; }
fail() {
  echo "windows-window-e2e: $*" >&2
  [ -f "$log" ] && sed 's/^/  fake: /' "$log" >&2
  [ -f "$data.log" ] && sed 's/^/  program: /' "$data.log" >&2
  exit 1
}
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  "$wine" reg delete "$app_paths" /f >/dev/null 2>&1 || true
  WINEPREFIX=$CORVANE_WINEPREFIX timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# An X display of its own: Xvfb picks a free number and reports it.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb reported no display"
export WINE_DISPLAY=":$(cat "$work/display")"

# How often the fake was started; whether a line is in its log.
starts() {
  [ -f "$log" ] || { echo 0; return; }
  grep -c '^start ' "$log" || true
}
logged() { grep -sqx "$1" "$log"; }
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 300); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what did not happen within 60 s"
}
ended() { ! kill -0 "$1" 2>/dev/null; }
bridge() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$data/state/bridge.json" "$1"; }
# Whether this machine can listen on the page's port again: no socket holds
# it (the closed connections' TIME_WAIT, which SO_REUSEADDR passes, aside).
port_free() {
  python3 - "$1" <<'EOF'
import socket, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((u.hostname, u.port))
s.listen()
s.close()
EOF
}
# Starts the program in the background on a new data folder and fake log.
start_program() {
  data=$work/data-$1
  log=$work/fake-$1.log
  mkdir -p "$data"
  export FAKE_MSEDGE_LOG
  FAKE_MSEDGE_LOG=$(winpath "$log")
  shift
  "$wine" "$build/corvane-sim.exe" --data-dir "$data" "$@" >"$data.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "the bridge file" test -f "$data/state/bridge.json"
}
# A second copy: the running one presents its window; the second exits 0.
second_copy() {
  local rc=0
  "$wine" "$build/corvane-sim.exe" --data-dir "$data" >"$data.second.log" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "the second copy exited $rc: $(cat "$data.second.log")"
}
program_exit() {
  wait_for "the program's end" ended "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "the program exited $rc"
}

"$wine" reg add "$app_paths" /ve /d "$(winpath "$build/fake-edge/msedge.exe")" /f >/dev/null
export FAKE_MSEDGE_WINDOW=1

# 1. Edge's window, restored by a second copy and closed by the user while
# the Edge process stays.
export FAKE_MSEDGE_STAY=1
start_program window
wait_for "Edge's window" logged shown
url=$(bridge url)
token=$(bridge token)
grep -qxF "arg=--app=$url/#token=$token" "$log" || fail "Edge was not given the page's address"
grep -q '^arg=--user-data-dir=.*state[\\/]webview2$' "$log" || fail "Edge was not given the profile folder"
grep -qxF 'arg=--window-size=1220,680' "$log" || fail "Edge was not given the window size"
grep -qxF 'arg=--start-maximized' "$log" || fail "Edge was not asked to start maximised"
echo "ok: Edge app window started with the page, its profile and size"

second_copy
wait_for "the window's restoring" logged restored
[ "$(starts)" = 1 ] || fail "presenting started Edge again instead of restoring its window"
kill -0 "$pid" 2>/dev/null || fail "the running copy ended"
echo "ok: a second copy restores the running copy's window and exits 0"

touch "$log.close"
wait_for "the window's closing" logged closed
program_exit
logged exit && fail "the fake Edge ended: the check needs it to outlive its window"
[ ! -f "$data/state/bridge.json" ] || fail "bridge.json left behind"
[ -f "$data/state/rack.json" ] || fail "no rack.json after the shut-down"
port_free "$url" || fail "the page's port is still held after the program ended"
touch "$log.quit"
wait_for "the fake's end" logged exit
echo "ok: closing Edge's window ends the program and frees its port while Edge stays"
unset FAKE_MSEDGE_STAY

# 2. An Edge already on the profile, without a lockfile, gets the page.
data=$work/data-handoff
log=$work/fake-handoff.log
mkdir -p "$data/state/webview2"
FAKE_MSEDGE_LOG=$(winpath "$log") FAKE_MSEDGE_LOCKFILE=0 \
  "$wine" "$build/fake-edge/msedge.exe" "--user-data-dir=$(winpath "$data/state/webview2")" >/dev/null 2>&1 &
pids+=($!)
wait_for "the running Edge's window" logged shown
start_program handoff
wait_for "the hand-off" grep -q '^start pid=[0-9]* handoff=1$' "$log"
second_copy
wait_for "the running Edge's window restored" logged restored
[ "$(starts)" = 2 ] || fail "presenting started Edge again instead of restoring the window found by its title"
echo "ok: after the started Edge handed the page over, the program follows the window by its title"

# 3. Sign-out, with that window up: shut down when the messages return.
signout() {
  local rc=0
  "$wine" "$build/test-tools/end-session.exe" >"$data.end-session.log" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "end-session exited $rc: $(cat "$data.end-session.log")"
  [ ! -f "$data/state/bridge.json" ] || fail "$1: the shut-down had not finished when the sign-out messages returned"
  [ -f "$data/state/rack.json" ] || fail "$1: no rack.json after the sign-out"
  program_exit
}
signout "with its window"
touch "$log.quit"
wait_for "the fake's end" logged exit
echo "ok: at sign-out the program with its window finishes its shut-down before Windows would end it"

start_program headless --headless
signout "headless"
[ "$(starts)" = 0 ] || fail "a headless run started Edge"
echo "ok: at sign-out a headless program finishes its shut-down before Windows would end it"
# 4. No desktop anyone sees: headless, without being asked.
data=$work/data-hidden
log=$work/fake-hidden.log
mkdir -p "$data"
FAKE_MSEDGE_LOG=$(winpath "$log") "$wine" "$build/test-tools/hidden-station.exe" "$(winpath "$build/corvane-sim.exe")" \
  --data-dir "$(winpath "$data")" --listen 127.0.0.1:0 >"$data.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for "the bridge file" test -f "$data/state/bridge.json"
wait_for "the headless address" grep -q 'is serving its page at http://127.0.0.1:' "$data.log"
grep -q '^station flags 0[^0-9]*$' "$data.log" || fail "the window station made for the test is visible"
[ "$(starts)" = 0 ] || fail "Edge was started on a window station no user sees"
echo "ok: on a window station no user sees the program serves its page headless"
echo "windows-window-e2e: passed"
