#!/usr/bin/env python3
"""The program's SNMP agent on Linux and the Windows build under Wine, side by
side: each serves UPS-01 (UPS-MIB) on a free loopback port, and the same Linux
load generator (bench/snmpengine_loadgen_tool.cpp) asks each for GET, GETNEXT
and GETBULK over v2c and SNMPv3 authPriv (SHA-256 + AES). Prints one table and
the Wine / Linux ratios. Wine is not Windows: the numbers say how this
build behaves under Wine on this machine, nothing more.

    run_wine_agent_bench.py LINUX_BUILD WINDOWS_BUILD
      LINUX_BUILD    has corvane-sim and snmpengine_loadgen_tool (Release, benchmarks on)
      WINDOWS_BUILD  has corvane-sim.exe and corvane-mibscan.exe
    SECONDS_RUN  seconds per row (default 5)   OUTSTANDING  requests in flight (default 16)
"""
import importlib.util
import os
import socket
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("e2e", os.path.join(here, "..", "scripts", "windows-e2e.py"))
e2e = importlib.util.module_from_spec(spec)


def serve(build, native):
    e2e.NATIVE = native
    t = e2e.Run(build)
    t.start_program()
    port = e2e.free_port(socket.SOCK_DGRAM)
    cfg = t.instance("ups-01")["snmpConfig"]
    cfg.update(port=port, bindMode="specific_ipv4", bindIp="127.0.0.1")
    t.call("UpdateNetworkConfig", "ups-01", cfg)
    e2e.wait_for("UPS-01 on its port", lambda: t.instance("ups-01").get("boundPort") == port, 60)
    return t, port, cfg


def main(linux_build, windows_build):
    spec.loader.exec_module(e2e)
    secs = os.environ.get("SECONDS_RUN", "5")
    n = os.environ.get("OUTSTANDING", "16")
    loadgen = os.path.join(os.path.abspath(linux_build), "snmpengine_loadgen_tool")
    rows = {}
    for label, build, native in (("linux", linux_build, True), ("wine", windows_build, False)):
        t, port, cfg = serve(build, native)
        try:
            v2c = ["--community", cfg["readCommunity"]]
            v3 = ["--v3", "--user", cfg["v3"]["username"], "--auth", "SHA-256", "--auth-pass",
                  cfg["v3"]["authPassphrase"], "--priv", "AES", "--priv-pass", cfg["v3"]["privPassphrase"]]
            for name, args in (("v2c get", ["--mode", "get", "--oid", "1.3.6.1.2.1.1.1.0", *v2c]),
                               ("v2c getnext", ["--mode", "getnext", "--subtree", "1.3.6.1.2.1.33", *v2c]),
                               ("v2c bulk", ["--mode", "bulk", "--subtree", "1.3.6.1.2.1.33", "--max-rep", "20", *v2c]),
                               ("v3 get", ["--mode", "get", "--oid", "1.3.6.1.2.1.1.1.0", *v3]),
                               ("v3 bulk", ["--mode", "bulk", "--subtree", "1.3.6.1.2.1.33", "--max-rep", "20",
                                            *v3])):
                line = subprocess.run([loadgen, "--target", f"127.0.0.1:{port}", "--outstanding", n, "--seconds",
                                       secs, "--label", label, *args], capture_output=True, text=True,
                                      check=True, timeout=120).stdout.split()
                rows.setdefault(name, {})[label] = line
        finally:
            if t.program is not None:
                t.stop_program()
            t.cleanup()
    print(f"UPS-01 over loopback, {n} outstanding requests, {secs}s per row ({os.cpu_count()} cores)")
    print(f"{'request':<12} {'linux req/s':>12} {'wine req/s':>12} {'ratio':>6} {'linux p50/p99 us':>18} "
          f"{'wine p50/p99 us':>18} {'lost l/w':>9}")
    for name, r in rows.items():
        lr, wr = float(r["linux"][3]), float(r["wine"][3])
        print(f"{name:<12} {lr:>12.0f} {wr:>12.0f} {wr / lr if lr else 0:>6.2f} "
              f"{r['linux'][5] + '/' + r['linux'][6]:>18} {r['wine'][5] + '/' + r['wine'][6]:>18} "
              f"{r['linux'][7] + '/' + r['wine'][7]:>9}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
