#!/usr/bin/env bash
# Makes the Debian package of a configured and built release folder and checks
# it as a user would meet it: lintian, the desktop entry, the AppStream data
# and the manual page; then unpacks it into a throw-away root and runs the
# INSTALLED program headless with a throw-away data home: the data folder is
# laid out there, the scan worker is found in its helper folder, UPS-01
# answers snmpget (moved to a free UDP port), the page is served, and SIGTERM ends it cleanly.
#   check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "check-package: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-package-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/corvane-sim_${version}_amd64.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack made no $deb"
echo "-- $(basename "$deb"): $(du -h "$deb" | cut -f1)"

# Nothing runs at installation or removal: the package only carries files,
# so it writes nothing outside them and leaves the users' data alone.
dpkg-deb -e "$deb" "$work/control"
extra=$(ls "$work/control" | grep -vxE 'control|md5sums' || true)
[ -z "$extra" ] && echo "-- no maintainer scripts" || fail "unexpected control files: $extra"
dpkg-deb -f "$deb" Package Version Architecture Depends

echo "-- lintian"
# Errors fail the check; warnings are shown. (As root it adds a line saying so.)
lintian_status=0
lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "AppStream metadata"; }
echo "-- desktop entry and AppStream metadata valid"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/corvane-sim.1.gz" 2>&1 >"$work/man.txt")
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
grep -q -- '--listen' "$work/man.txt" || fail "manual page does not render"
echo "-- manual page renders"
# The icon draws the page's logo: the same shapes.
svg=$(ls "$root"/usr/share/icons/hicolor/scalable/apps/*.svg)
grep -o ' d="[^"]*"' "$svg" | while read -r shape; do
  grep -qF "${shape# }" "$source_dir/frontend/src/components/Logo.tsx" || fail "icon shape not in the page's logo: $shape"
done
file "$root/usr/share/icons/hicolor/256x256/apps/"*.png | grep -q '256 x 256' || fail "256 px icon"
bash -n "$root/usr/share/bash-completion/completions/corvane-sim" || fail "bash completion"
grep -qx "ExecStart=/usr/bin/corvane-sim --headless" "$root/usr/lib/systemd/user/corvane-sim.service" ||
  fail "systemd unit does not start /usr/bin/corvane-sim --headless"

exe="$root/usr/bin/corvane-sim"
"$exe" --version | grep -qx "corvane-sim $version" || fail "installed program is not version $version"

data_home="$work/data-home"
data="$data_home/corvane-snmp-simulator"
mkdir -p "$work/home"
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$data_home" \
  "$exe" --headless --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do
  [ -s "$data/state/bridge.json" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; fail "installed program ended at start"; }
  sleep 0.1
done
[ -s "$data/state/bridge.json" ] || fail "installed program did not come up within 60 s"
for d in mibs mibs/_base profiles scenarios state state/certs state/webview2; do
  [ -d "$data/$d" ] || fail "data folder lacks $d"
done
[ -f "$data/mibs/PowerNet-MIB.mib" ] && [ -f "$data/profiles/UPS-MIB.yaml" ] || fail "seed files not laid out"
[ "$(ls "$root/usr/bin")" = corvane-sim ] || fail "the installed program wrote beside itself"
echo "-- data folder laid out in \$XDG_DATA_HOME/corvane-snmp-simulator"

read -r url token < <(python3 -c 'import json,sys; b=json.load(open(sys.argv[1])); print(b["url"], b["token"])' \
  "$data/state/bridge.json")
grep -qF "serving its page at $url/#token=$token" "$work/out" || fail "no page address on standard output: $(cat "$work/out")"
curl -fsS "$url/" | grep -qi '<html' || fail "page not served at $url/"
call() { curl -fsS -X POST -H "X-Corvane-Token: $token" -H 'Content-Type: application/json' -d '[]' "$url/api/call/$1"; }
# Every vendor module parsed by the worker in its helper folder.
call GetMIBSnapshot | python3 -c '
import json, sys
files = json.load(sys.stdin)["files"]
bad = [f["fileName"] + ": " + f.get("error", "") for f in files if f["status"] != "OK"]
sys.exit("MIB scan: " + "; ".join(bad) if bad or len(files) < 6 else 0)' || fail "MIB scan worker"
echo "-- page served; MIB scan worker found"
# UPS-01 is moved to a free UDP port first: the default 1161 may be held by another program on the machine.
call_args() { curl -fsS -X POST -H "X-Corvane-Token: $token" -H 'Content-Type: application/json' -d "$2" "$url/api/call/$1"; }
# The page comes up just before the rack starts: wait for UPS-01's agent to settle.
ups_state() {
  call GetRackState | python3 -c 'import json,sys; u=json.load(sys.stdin)["instances"][0]; print(u["snmpState"], u.get("snmpError",""))'
}
for _ in $(seq 100); do
  state=$(ups_state)
  case "$state" in "Running "*|"Port Error"*|"Stopped"*) break ;; esac
  sleep 0.1
done
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
args=$(call GetRackState | python3 -c '
import json, sys
u = json.load(sys.stdin)["instances"][0]
cfg = dict(u["snmpConfig"], port=int(sys.argv[1]), bindMode="ipv4_any")
print(json.dumps([u["id"], cfg]))' "$port")
call_args UpdateNetworkConfig "$args" >/dev/null || fail "UpdateNetworkConfig to UDP $port"
for _ in $(seq 100); do
  state=$(ups_state)
  [ "$state" = "Running " ] && break
  sleep 0.1
done
[ "$state" = "Running " ] || fail "UPS-01 is not serving on UDP $port: $state"
answer=$(snmpget -v2c -c qorvix -t 2 -r 3 -Oqv "127.0.0.1:$port" 1.3.6.1.2.1.1.5.0 2>&1) || fail "snmpget: $answer"
echo "-- UPS-01 answers snmpget: sysName.0 = $answer"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "SIGTERM ended the program with status $status"; }
[ ! -e "$data/state/bridge.json" ] || fail "bridge.json left behind after SIGTERM"
[ -f "$data/state/rack.json" ] || fail "no rack saved"
echo "-- SIGTERM stopped it cleanly"
