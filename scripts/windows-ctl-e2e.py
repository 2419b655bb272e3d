#!/usr/bin/env python3
"""`corvane-sim.exe ctl` under Wine driving the Windows program under Wine.

The program runs headless on a fresh data folder (as in windows-e2e.py, whose
runner this uses); the ctl client, a second Windows process, finds it through
state/bridge.json of that folder: status, moving UPS-01 to a free port, mode,
wait meeting its condition and timing out (exit status 4), and no running
copy for another folder (exit status 3). Net-SNMP checks what the agent
answers; no ctl output shows the session token.

    windows-ctl-e2e.py BUILD_DIR

With CORVANE_E2E_NATIVE=1 the Linux program of BUILD_DIR plays both parts.
"""
import importlib.util
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("windows_e2e", os.path.join(HERE, "windows-e2e.py"))
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

OID_OUTPUT_SOURCE = "1.3.6.1.2.1.33.1.4.1.0"  # upsOutputSource: battery(5)


def log(msg):
    print("windows-ctl-e2e: " + msg, flush=True)


class Ctl:
    def __init__(self, run):
        self.run = run
        self.seen = ""

    def folder(self, path):
        return path if e2e.NATIVE else "Z:" + path.replace("/", "\\")

    def __call__(self, *args, data=None, expect=0):
        exe = os.path.join(self.run.build, "corvane-sim" if e2e.NATIVE else "corvane-sim.exe")
        argv = ([] if e2e.NATIVE else [e2e.WINE]) + [exe, "ctl", *args, "--data-dir",
                                                      self.folder(data or self.run.data)]
        r = subprocess.run(argv, capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, WINE_TIMEOUT="240"))
        self.seen += r.stdout + r.stderr
        if r.returncode != expect:
            raise e2e.Failure(f"ctl {' '.join(args)}: exit {r.returncode}, not {expect}\n{r.stdout}\n{r.stderr}")
        log(f"ok: ctl {' '.join(args)} (exit {expect})")
        return r


def scenario(t, ctl):
    t.start_program()
    port = e2e.free_port(e2e.socket.SOCK_DGRAM)
    ctl("snmp", "UPS-01", "--port", str(port))
    out = ctl("status").stdout
    if "UPS-01" not in out or f":{port}" not in out or "Running" not in out:
        raise e2e.Failure("status does not show UPS-01 running on its port:\n" + out)

    ctl("mode", "UPS-01", "ON_BATTERY")
    ctl("wait", "UPS-01", "mode=ON_BATTERY", "--timeout", "60")
    t.expect("upsOutputSource battery(5) after ctl mode", "INTEGER: 5", "snmpget", ["-v2c", "-c", "qorvix"], port,
             OID_OUTPUT_SOURCE)
    views = json.loads(ctl("status", "--json").stdout)
    if views[0]["snapshot"]["powerMode"] != "ON_BATTERY":
        raise e2e.Failure("status --json: " + json.dumps(views[0]["snapshot"])[:500])

    late = ctl("wait", "UPS-01", "alarm.FAN_FAILURE=on", "--timeout", "1", expect=4)
    if "last value: off" not in late.stderr:
        raise e2e.Failure("wait's time-out does not name the last value:\n" + late.stderr)
    ctl("mode", "UPS-01", "NORMAL")
    ctl("wait", "UPS-01", "mode=NORMAL", "--timeout", "60")

    empty = os.path.join(t.tmp, "empty")
    os.makedirs(empty)
    none = ctl("status", data=empty, expect=3)
    if "no running copy" not in none.stderr:
        raise e2e.Failure("no running copy is not said:\n" + none.stderr)

    if t.bridge["token"] in ctl.seen:
        raise e2e.Failure("a ctl output shows the session token")
    t.stop_program()


def main(build):
    t = e2e.Run(build)
    try:
        scenario(t, Ctl(t))
    except e2e.Failure as e:
        print("windows-ctl-e2e: FAILED: " + str(e), file=sys.stderr, flush=True)
        return 1
    finally:
        t.cleanup()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
