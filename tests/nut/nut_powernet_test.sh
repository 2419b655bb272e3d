#!/usr/bin/env bash
# Network UPS Tools 2.8 (Debian's nut-snmp, nut-server, nut-client) runs a
# shutdown sequence against simulated units: snmp-ups with the apcc mapping
# on a PowerNet-MIB instance, with the ietf mapping on a UPS-MIB instance and
# with the pw mapping over SNMPv1 on an XUPS-MIB instance, upsd in front of them, upscmd/upsrw/upsc as an administrator uses them.
# What the units did is read back through upsc, snmpget and the inspector.
#   tests/nut/nut_powernet_test.sh [path/to/corvane-sim]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
SIM=$(realpath "${1:-$here/../../build/release/corvane-sim}")
. "$here/nut_harness.sh"

nut_require_tools
nut_begin
sim_start
sim_add PN PowerNet-MIB
sim_add RFC UPS-MIB
sim_add XU XUPS-MIB
nut_add_ups PN apcc v2c
nut_add_ups RFC ietf v2c
nut_add_ups XU pw v1
nut_serve

ADV_TEST_RESULTS=1.3.6.1.4.1.318.1.1.1.7.2.3.0   # upsAdvTestDiagnosticsResults: 1 ok, 4 in progress
ADV_TEST_DATE=1.3.6.1.4.1.318.1.1.1.7.2.4.0      # upsAdvTestLastDiagnosticsDate (NUT reads it only at start)
SHUTOFF_DELAY=1.3.6.1.4.1.318.1.1.1.5.2.10.0     # upsAdvConfigShutoffDelay (TimeTicks)
OUTPUT_STATUS=1.3.6.1.4.1.318.1.1.1.4.1.1.0     # upsBasicOutputStatus: 2 onLine
TEST_SUMMARY=1.3.6.1.2.1.33.1.7.3.0              # upsTestResultsSummary: 6 noTestsInitiated
CALIBRATION_RESULTS=1.3.6.1.4.1.318.1.1.1.7.2.6.0  # upsAdvTestCalibrationResults: 3 in progress, 5 aborted

# Left to find the mapping itself, snmp-ups takes the unit for an APC UPS.
check "mibs=auto picks apcc for the PowerNet unit" test "$(nut_detect PN)" = apcc

# An event of the unit's inspector that holds TEXT, within 30 s (the stream
# brings them with the rack's tick, behind NUT's polling).
inspector_has() {  # NAME TEXT
  local deadline=$((SECONDS + 30))
  # grep reads to the end: quitting early would fail the pipeline (pipefail).
  until sim_events "$1" | grep -F -- "$2" >/dev/null; do
    ((SECONDS < deadline)) || { echo "no inspector event of $1 holds: $2" >&2; return 1; }
    sleep 0.3
  done
}

# upscmd -w prints what the driver reported: SUCCESS when the unit took the
# SET, ERR FAILED when it refused it.
cmd_answers() {  # NAME COMMAND EXPECTED
  local out
  out=$(nut_cmd "$1" "$2")
  [ "$out" = "$3" ] || { echo "upscmd $2 on $1 answered '$out', expected '$3'" >&2; return 1; }
}

# The output switched by command, each through the unit's control objects.
#   command  ups.status  the inspector's control event
power_cases=(
  "load.off|OFF|output off (SET upsAdvControlUpsOff.0 = 2 from 127.0.0.1)"
  "load.on|OL|output on (SET upsAdvControlTurnOnUPS.0 = 2 from 127.0.0.1)"
)
power_case() {
  local cmd=$1 flag=$2 event=$3
  cmd_answers PN "$cmd" SUCCESS && nut_wait_status PN "$flag" 20 && inspector_has PN "$event"
}
for c in "${power_cases[@]}"; do
  IFS='|' read -r cmd flag event <<<"$c"
  check "apcc $cmd: ups.status $flag" power_case "$cmd" "$flag" "$event"
done

# The pw mapping switches the output with the XUPS delay objects: load.off
# writes xupsControlOutputOffDelay.0 = 1 (off in a second), load.on
# xupsControlOutputOnDelay.0 = 1.
xups_case() {
  local cmd=$1 flag=$2 event=$3
  cmd_answers XU "$cmd" SUCCESS && nut_wait_status XU "$flag" 20 && inspector_has XU "$event"
}
xups_cases=(
  "load.off|OFF|shutdown in 1 s (SET xupsControlOutputOffDelay.0 = 1 from 127.0.0.1)"
  "load.on|OL|startup in 1 s (SET xupsControlOutputOnDelay.0 = 1 from 127.0.0.1)"
)
for c in "${xups_cases[@]}"; do
  IFS='|' read -r cmd flag event <<<"$c"
  check "pw over v1 $cmd: ups.status $flag" xups_case "$cmd" "$flag" "$event"
done

# A self-test reads "in progress" for its duration, then its result and the
# day it ran (upsAdvTestLastDiagnosticsDate, mm/dd/yy).
battery_test() {
  cmd_answers PN test.battery.start SUCCESS &&
    nut_wait PN ups.test.result TestInProgress 10 >/dev/null &&
    [ "$(sim_get PN "$ADV_TEST_RESULTS")" = 4 ] &&
    nut_wait PN ups.test.result Ok 40 >/dev/null &&
    [ "$(sim_get PN "$ADV_TEST_RESULTS")" = 1 ] &&
    [ "$(sim_get PN "$ADV_TEST_DATE")" = "\"$(date -u +%m/%d/%y)\"" ] &&
    inspector_has PN "self-test started (SET upsAdvTestDiagnostics.0 = 2 from 127.0.0.1)" &&
    inspector_has PN "self-test passed"
}
check "apcc test.battery.start: TestInProgress, then Ok, dated" battery_test

# A runtime calibration from a full battery: on battery with the utility
# present (NUT shows CAL), until calibrate.stop brings it back to mains.
calibration() {
  ctl call SetTelemetrySlider "[\"$(sim_id PN)\", \"battery_capacity_pct\", 100]" >/dev/null &&
    cmd_answers PN calibrate.start SUCCESS && nut_wait_status PN CAL 20 &&
    [ "$(sim_get PN "$CALIBRATION_RESULTS")" = 3 ] &&
    cmd_answers PN calibrate.stop SUCCESS && nut_wait PN ups.status OL 20 >/dev/null &&
    [ "$(sim_get PN "$CALIBRATION_RESULTS")" = 5 ] &&
    inspector_has PN "runtime calibration aborted (SET upsAdvTestRuntimeCalibration.0 = 3 from 127.0.0.1)"
}
check "apcc calibrate.start: CAL, calibrate.stop: OL" calibration

# On battery, "shutdown.return" (upsBasicControlConserveBattery) turns the
# output off; it comes back on by itself when the utility returns.
shutdown_return() {
  ctl mode PN ON_BATTERY >/dev/null && nut_wait_status PN OB 20 &&
    cmd_answers PN shutdown.return SUCCESS && nut_wait_status PN OFF 20 &&
    inspector_has PN "output off (SET upsBasicControlConserveBattery.0 = 2 from 127.0.0.1)" &&
    sim_utility PN true && ctl wait PN mode=NORMAL --timeout 10 >/dev/null && nut_wait_status PN OL 20 &&
    inspector_has PN "output on (the utility returned)"
}
check "apcc shutdown.return on battery: OFF, then OL with the utility" shutdown_return

# NUT 2.8.0's apcc mapping scales ups.delay.shutdown by three both ways: 120
# goes out as 4000 ticks (40 s), which upsc reads back as 120. The unit
# keeps what was sent, as an APC card does.
shutdown_delay() {
  [ "$(nut_rw PN ups.delay.shutdown=120)" = SUCCESS ] &&
    nut_wait PN ups.delay.shutdown 120 20 >/dev/null &&
    [ "$(snmpget -v2c -c "$SIM_COMMUNITY" -Oqvt 127.0.0.1:"${SNMP_PORTS[PN]}" "$SHUTOFF_DELAY")" = 4000 ] &&
    inspector_has PN "SET upsAdvConfigShutoffDelay.0 = 4000 accepted"
}
check "apcc upsrw ups.delay.shutdown=120: stored and read back" shutdown_delay

# What NUT sends that the unit's MIB does not allow is refused, as a real
# agent refuses it, and nothing happens:
#   unit  command  the inspector's refusal  what stays as it was (OID=value)
refusal_cases=(
  # the ietf mapping writes INTEGER 0 where RFC 1628 wants a test's OID;
  # upsTestResultsSummary stays noTestsInitiated(6)
  "RFC|test.battery.start|SET refused: wrongType at 1 (upsTestId.0 expects OBJECT IDENTIFIER, got INTEGER)|$TEST_SUMMARY=6"
  # conserving the battery only means something on battery;
  # upsBasicOutputStatus stays onLine(2)
  "PN|shutdown.return|SET refused: inconsistentValue at 1 (upsBasicControlConserveBattery.0: only while on battery)|$OUTPUT_STATUS=2"
)
refusal_case() {
  local unit=$1 cmd=$2 text=$3 oid=${4%%=*} value=${4#*=}
  cmd_answers "$unit" "$cmd" "ERR FAILED" && inspector_has "$unit" "$text" &&
    [ "$(sim_get "$unit" "$oid")" = "$value" ]
}
for c in "${refusal_cases[@]}"; do
  IFS='|' read -r unit cmd text keep <<<"$c"
  check "$unit $cmd refused: $text" refusal_case "$unit" "$cmd" "$text" "$keep"
done

[ "$nut_failures" -eq 0 ] && echo "NUT against PowerNet-MIB, UPS-MIB and XUPS-MIB: all checks passed"
