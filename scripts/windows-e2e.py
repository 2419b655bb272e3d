#!/usr/bin/env python3
"""The Windows program under Wine, driven from Linux by the real peers.

corvane-sim.exe --headless on a fresh data folder; through its bridge UPS-01
moves to a free loopback port and a PowerNet-MIB 3-phase instance is added;
Net-SNMP snmpget and snmpbulkwalk over v1, v2c and v3 (authPriv SHA-256/AES,
then MD5/DES) against both; a test trap to a loopback snmptrapd; MQTT over
TLS to a loopback mosquitto; the page and a bridge call with and without the
token; a stop with Ctrl+C and a second start that finds its rack again, with
the credentials stored in the Windows protected form. Then once more, shorter,
with the program copied into a folder named with non-ASCII letters and its
data folder named so too (as in a profile folder named José): the scan worker is found,
the seed MIBs are served and the rack is saved where it belongs.

Every wait polls with a generous limit (Wine starts slowly); every process
started here is stopped by its process ID.

    windows-e2e.py BUILD_DIR

With CORVANE_E2E_NATIVE=1 the same scenario runs the Linux program of
BUILD_DIR instead (to check the scenario itself).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

NATIVE = os.environ.get("CORVANE_E2E_NATIVE") == "1"
PROTECTED_FORM = "enc:v1:" if NATIVE else "dpapi:v1:"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = os.path.join(ROOT, "scripts", "wine.sh")
OID_SYS_DESCR = "1.3.6.1.2.1.1.1.0"
OID_SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
OID_UPS_IDENT = "1.3.6.1.2.1.33.1.1"
OID_APC = "1.3.6.1.4.1.318"


class Failure(Exception):
    pass


def log(msg):
    print("windows-e2e: " + msg, flush=True)


def wait_for(what, cond, limit, proc=None, proc_log=None):
    """Polls `cond` every 0.2 s until it returns a true value or `limit` seconds pass."""
    end = time.monotonic() + limit
    while True:
        got = cond()
        if got:
            return got
        if proc is not None and proc.poll() is not None:
            raise Failure(f"{what}: the program ended (code {proc.returncode}):\n{read(proc_log)}")
        if time.monotonic() > end:
            raise Failure(f"{what}: not within {limit} s" + (f"\n{read(proc_log)}" if proc_log else ""))
        time.sleep(0.2)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tcp_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Run:
    def __init__(self, build, data_name="data"):
        self.build = os.path.abspath(build)
        self.tmp = tempfile.mkdtemp(prefix="corvane-win-e2e-")
        self.data = os.path.join(self.tmp, data_name)
        self.snmp_dir = os.path.join(self.tmp, "snmp")
        os.makedirs(self.snmp_dir)
        self.env = dict(os.environ, SNMPCONFPATH=self.snmp_dir, SNMP_PERSISTENT_DIR=self.snmp_dir, MIBS="",
                        MIBDIRS=self.snmp_dir, HOME=self.snmp_dir)
        self.peers = []  # (name, Popen) stopped at the end
        self.program = None
        self.program_log = os.path.join(self.tmp, "program.log")
        self.bridge = None

    # --- processes -------------------------------------------------------

    def start_peer(self, name, argv, log_path):
        out = open(log_path, "w")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=self.env)
        self.peers.append((name, p))
        return p

    def stop(self, p, sig=signal.SIGTERM, limit=30):
        if p.poll() is not None:
            return p.returncode
        p.send_signal(sig)
        try:
            return p.wait(limit)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)
            return None

    def start_program(self):
        out = open(self.program_log, "a")
        # The Linux program's credential key stays in this run's folder; a
        # UTF-8 locale, so that Wine reads non-ASCII arguments as such.
        env = dict(os.environ, WINE_TIMEOUT="600", XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                   LC_ALL="C.UTF-8")
        # The data folder as Windows sees it: Wine's Z: drive is the Linux root.
        if NATIVE:
            argv = [os.path.join(self.build, "corvane-sim"), "--data-dir", self.data]
        else:
            argv = [WINE, os.path.join(self.build, "corvane-sim.exe"), "--data-dir", "Z:" + self.data.replace("/", "\\")]
        # Ctrl+C must reach it even when this script runs where SIGINT is ignored
        # (a background job of a non-interactive shell).
        self.program = subprocess.Popen(argv + ["--headless", "--listen", "127.0.0.1:0"], stdout=out,
                                        stderr=subprocess.STDOUT, env=env,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        bridge_file = os.path.join(self.data, "state", "bridge.json")

        def bridge():
            try:
                with open(bridge_file) as f:
                    b = json.load(f)
                return b if b.get("url") and b.get("token") else None
            except (OSError, ValueError):
                return None

        self.bridge = wait_for("bridge.json", bridge, 180, self.program, self.program_log)

    def stop_program(self):
        """Ctrl+C (SIGINT reaches the Windows process as a console control event)."""
        code = self.stop(self.program, signal.SIGINT, 60)
        if code is None:
            raise Failure("the program did not stop on Ctrl+C within 60 s\n" + read(self.program_log))
        if code != 0:
            raise Failure(f"the program stopped with code {code}\n" + read(self.program_log))
        self.program = None

    def cleanup(self):
        if self.program is not None:
            self.stop(self.program, signal.SIGKILL, 10)
        for _, p in self.peers:
            self.stop(p)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the program's bridge ---------------------------------------------

    def http(self, path, body=None, token=True):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["X-Corvane-Token"] = self.bridge["token"]
        req = urllib.request.Request(self.bridge["url"] + path, data=body, headers=headers,
                                     method="POST" if body is not None else "GET")
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def call(self, op, *args):
        status, body = self.http("/api/call/" + op, json.dumps(list(args)).encode())
        answer = json.loads(body) if body else None
        if status != 200 or (isinstance(answer, dict) and "error" in answer):
            raise Failure(f"{op}: HTTP {status}: {body[:500]!r}")
        return answer

    def instance(self, ident):
        for i in self.call("GetRackState")["instances"]:
            if i["id"] == ident:
                return i
        raise Failure(f"no instance {ident}")

    # --- Net-SNMP -----------------------------------------------------------

    def snmp(self, tool, args, port, oid):
        argv = [tool, *args, "-t", "3", "-r", "2", "-On", f"udp:127.0.0.1:{port}", oid]
        r = subprocess.run(argv, capture_output=True, text=True, env=self.env, timeout=120)
        return r.returncode, r.stdout + r.stderr

    def expect(self, what, pattern, tool, args, port, oid):
        code, out = self.snmp(tool, args, port, oid)
        if code != 0 or pattern not in out:
            raise Failure(f"{what}: no '{pattern}' (exit {code}):\n{out[:2000]}")
        log(f"ok: {what}")
        return out


def v3_args(cfg, auth, priv):
    v3 = cfg["v3"]
    return ["-v3", "-l", "authPriv", "-u", v3["username"], "-a", auth, "-A", v3["authPassphrase"], "-x", priv,
            "-X", v3["privPassphrase"]]


def make_pki(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*argv):
        subprocess.run(["openssl", *argv], check=True, capture_output=True, timeout=60)

    openssl("req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.crt", "-days", "2", "-subj",
            "/CN=Corvane Wine Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign")
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.crt", "-CAkey", f"{d}/ca.key",
            "-CAcreateserial", "-out", f"{d}/server.crt", "-days", "2", "-extfile", f"{d}/server.ext")


def main(build):
    for name, run in (("scenario", lambda: (Run(build), scenario)),
                      ("non-ASCII folders", lambda: (non_ascii_run(build), non_ascii_scenario))):
        t, body = run()
        try:
            log(f"== {name}")
            body(t)
        except Failure as e:
            print("windows-e2e: FAILED: " + str(e), file=sys.stderr, flush=True)
            return 1
        finally:
            t.cleanup()
    log("passed")
    return 0


def non_ascii_run(build):
    """The program and its scan worker in "Programme Zoë", the data in "Données José"."""
    t = Run(build, data_name="Données José")
    program_dir = os.path.join(t.tmp, "Programme Zoë")
    os.makedirs(program_dir)
    for exe in ("corvane-sim", "corvane-mibscan"):
        shutil.copy(os.path.join(t.build, exe + ("" if NATIVE else ".exe")), program_dir)
    t.build = program_dir
    return t


def non_ascii_scenario(t):
    t.start_program()
    log("ok: started from a non-ASCII folder with a non-ASCII data folder")
    # The seeds went into the data folder by its own name, and nowhere else.
    if not os.path.isdir(os.path.join(t.data, "mibs", "_base")):
        raise Failure("the data folder was not laid out under its own name: " + str(os.listdir(t.tmp)))
    stray = sorted(n for n in os.listdir(t.tmp) if n not in ("Données José", "Programme Zoë", "snmp", "config",
                                                             "program.log"))
    if stray:
        raise Failure(f"folders under other names beside the data folder: {stray}")
    port = free_port(socket.SOCK_DGRAM)
    cfg = t.instance("ups-01")["snmpConfig"]
    cfg.update(port=port, bindMode="specific_ipv4", bindIp="127.0.0.1")
    t.call("UpdateNetworkConfig", "ups-01", cfg)
    wait_for("UPS-01 on its new port", lambda: t.instance("ups-01").get("boundPort") == port, 60)
    # UPS-MIB's objects come from the scan worker's reading of the seed MIBs.
    t.expect("snmpbulkwalk v2c UPS-01 (UPS-MIB read by the scan worker)", ".1.3.6.1.2.1.33.1.1.1.0", "snmpbulkwalk",
             ["-v2c", "-c", cfg["readCommunity"]], port, OID_UPS_IDENT)
    t.stop_program()
    rack = json.loads(read(os.path.join(t.data, "state", "rack.json")) or "{}")
    ports = [i.get("snmp", {}).get("port") for i in rack.get("instances", [])]
    if port not in ports:
        raise Failure(f"rack.json in the non-ASCII data folder does not hold the new port {port}: {ports}")
    log("ok: rack.json saved in the non-ASCII data folder")


def scenario(t):
    t0 = time.monotonic()
    t.start_program()
    log(f"ok: started, bridge up after {time.monotonic() - t0:.1f} s")

    # The page and the bridge's door.
    status, body = t.http("/", token=False)
    if status != 200 or b"<html" not in body.lower():
        raise Failure(f"page: HTTP {status}")
    log("ok: page served")
    status, _ = t.http("/api/call/GetRackState", b"[]", token=False)
    if status not in (401, 403):
        raise Failure(f"bridge call without the token answered HTTP {status}")
    log("ok: bridge refuses a call without the token")

    if t.call("GetBranding")["productName"] != "Corvane SNMP Simulator":
        raise Failure("GetBranding")

    # Peers: snmptrapd and a TLS mosquitto on loopback.
    pki = os.path.join(t.tmp, "pki")
    os.makedirs(pki)
    make_pki(pki)
    trap_port = free_port(socket.SOCK_DGRAM)
    ups = t.instance("ups-01")
    cfg = ups["snmpConfig"]
    trapd_conf = os.path.join(t.tmp, "trapd.conf")
    with open(trapd_conf, "w") as f:
        f.write("disableAuthorization yes\n")
        f.write(f"authCommunity log {cfg['readCommunity']}\n")
        # With every version served, traps go out as SNMPv3 from the agent's engine.
        v3 = cfg["v3"]
        f.write(f"createUser -e 0x{v3['engineIdHex']} {v3['username']} SHA-256 {v3['authPassphrase']} "
                f"AES {v3['privPassphrase']}\n")
        f.write(f"authUser log {v3['username']}\n")
    trapd_log = os.path.join(t.tmp, "trapd.log")
    trapd = t.start_peer("snmptrapd", ["/usr/sbin/snmptrapd", "-f", "-Lo", "-C", "-c", trapd_conf, "-n", "-On",
                                       "-F", "TRAP %P|%V~%v\n", f"udp:127.0.0.1:{trap_port}"], trapd_log)
    wait_for("snmptrapd", lambda: "NET-SNMP version" in read(trapd_log), 60, trapd, trapd_log)

    mqtt_port = free_port(socket.SOCK_STREAM)
    broker_conf = os.path.join(t.tmp, "mosquitto.conf")
    with open(broker_conf, "w") as f:
        # As root, mosquitto would switch to its own user, who cannot read the keys here.
        if os.geteuid() == 0:
            f.write("user root\n")
        f.write(f"persistence false\nlistener {mqtt_port} 127.0.0.1\nallow_anonymous true\ncafile {pki}/ca.crt\n"
                f"certfile {pki}/server.crt\nkeyfile {pki}/server.key\ntls_version tlsv1.2\n")
    broker_log = os.path.join(t.tmp, "mosquitto.log")
    broker = t.start_peer("mosquitto", ["mosquitto", "-c", broker_conf, "-v"], broker_log)
    wait_for("mosquitto", lambda: tcp_accepts(mqtt_port), 60, broker, broker_log)

    # UPS-01 onto a free loopback port, with the trap receiver.
    port = free_port(socket.SOCK_DGRAM)
    cfg.update(port=port, bindMode="specific_ipv4", bindIp="127.0.0.1", trapTargets=[f"127.0.0.1:{trap_port}"])
    t.call("UpdateNetworkConfig", "ups-01", cfg)
    wait_for("UPS-01 on its new port", lambda: t.instance("ups-01").get("boundPort") == port, 60)
    cfg = t.instance("ups-01")["snmpConfig"]
    community = ["-c", cfg["readCommunity"]]

    t.expect("snmpget v1 UPS-01", "STRING", "snmpget", ["-v1", *community], port, OID_SYS_DESCR)
    t.expect("snmpget v2c UPS-01", "Timeticks", "snmpget", ["-v2c", *community], port, OID_SYS_UPTIME)
    t.expect("snmpbulkwalk v2c UPS-01", ".1.3.6.1.2.1.33.1.1.1.0", "snmpbulkwalk", ["-v2c", *community], port,
             OID_UPS_IDENT)
    t.expect("snmpget v3 SHA-256/AES UPS-01", "STRING", "snmpget", v3_args(cfg, "SHA-256", "AES"), port,
             OID_SYS_DESCR)
    t.expect("snmpbulkwalk v3 SHA-256/AES UPS-01", ".1.3.6.1.2.1.33.1.1.1.0", "snmpbulkwalk",
             v3_args(cfg, "SHA-256", "AES"), port, OID_UPS_IDENT)

    # A trap to the loopback receiver.
    t.call("SendTestTrap", "ups-01")
    wait_for("the test trap at snmptrapd", lambda: "TRAP " in read(trapd_log), 60, trapd, trapd_log)
    log("ok: test trap received by snmptrapd")

    # MD5/DES on the same instance (OpenSSL's legacy provider, built in).
    cfg["v3"].update(authProtocol="MD5", privProtocol="DES")
    t.call("UpdateNetworkConfig", "ups-01", cfg)
    wait_for("UPS-01 with MD5/DES", lambda: t.instance("ups-01")["snmpConfig"]["v3"]["authProtocol"] == "MD5"
             and t.instance("ups-01")["snmpState"] == "Running", 60)
    t.expect("snmpget v3 MD5/DES UPS-01", "STRING", "snmpget", v3_args(cfg, "MD5", "DES"), port, OID_SYS_DESCR)

    # A PowerNet-MIB 3-phase instance, added and switched through the bridge.
    # It first asks for a port a Linux process holds: the system's refusal
    # comes back in the same words as on Linux.
    busy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    busy.bind(("127.0.0.1", 0))
    view = t.call("AddInstance", {"name": "APC-3P", "mibModule": "UPS-MIB", "port": busy.getsockname()[1]})
    pdu = view["id"]
    t.call("SetInstanceMIB", pdu, "PowerNet-MIB", 3)
    pcfg = t.instance(pdu)["snmpConfig"]
    pcfg.update(bindMode="specific_ipv4", bindIp="127.0.0.1")
    # A running instance rebinds at once and refuses the change; a stopped one
    # reports it when started.
    _, answer = t.http("/api/call/UpdateNetworkConfig", json.dumps([pdu, pcfg]).encode())
    if b"address already in use" not in answer:
        _, answer = t.http("/api/call/StartInstance", json.dumps([pdu]).encode())
    wait_for("the port conflict reported", lambda: "address already in use" in
             answer.decode(errors="replace") + t.instance(pdu).get("snmpError", ""), 60)
    busy.close()
    log("ok: a port in use is reported as \"address already in use\"")
    pdu_port = free_port(socket.SOCK_DGRAM)
    pcfg = t.instance(pdu)["snmpConfig"]
    pcfg.update(port=pdu_port)
    t.call("UpdateNetworkConfig", pdu, pcfg)
    if t.instance(pdu)["snmpState"] != "Running":
        t.call("StartInstance", pdu)
    wait_for("the PowerNet-MIB instance running", lambda: t.instance(pdu)["snmpState"] == "Running"
             and t.instance(pdu)["phases"] == 3 and t.instance(pdu)["mibModule"] == "PowerNet-MIB", 120)
    pcfg = t.instance(pdu)["snmpConfig"]
    t.expect("snmpget v2c PowerNet-MIB sysObjectID", ".1.3.6.1.4.1.318", "snmpget",
             ["-v2c", "-c", pcfg["readCommunity"]], pdu_port, "1.3.6.1.2.1.1.2.0")
    t.expect("snmpbulkwalk v2c PowerNet-MIB 3-phase", ".1.3.6.1.4.1.318.1.1.1", "snmpbulkwalk",
             ["-v2c", "-c", pcfg["readCommunity"]], pdu_port, OID_APC)
    t.expect("snmpbulkwalk v3 SHA-256/AES PowerNet-MIB 3-phase", ".1.3.6.1.4.1.318.1.1.1", "snmpbulkwalk",
             v3_args(pcfg, "SHA-256", "AES"), pdu_port, OID_APC)
    t.expect("snmpget v1 PowerNet-MIB", "STRING", "snmpget", ["-v1", "-c", pcfg["readCommunity"]], pdu_port,
             OID_SYS_DESCR)

    # MQTT over TLS: the test CA in the data folder's certificate folder.
    shutil.copy(os.path.join(pki, "ca.crt"), os.path.join(t.data, "state", "certs", "ca.crt"))
    mcfg = t.instance("ups-01")["mqttConfig"]
    mcfg.update(enabled=True, brokerUrl=f"mqtts://127.0.0.1:{mqtt_port}", caCertPath="ca.crt", clientCertPath="",
                clientKeyPath="", publishIntervalSec=1, topicTemplate="wine-e2e/{ups_id}")
    sub_log = os.path.join(t.tmp, "sub.log")
    sub = t.start_peer("mosquitto_sub", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(mqtt_port), "--cafile",
                                         os.path.join(pki, "ca.crt"), "-t", "wine-e2e/#", "-v", "-C", "1"], sub_log)
    wait_for("the subscriber", lambda: "Sending CONNACK" in read(broker_log) or "New client" in read(broker_log),
             60, broker, broker_log)
    t.call("UpdateMQTTConfig", "ups-01", mcfg)
    wait_for("a message published by the program over TLS", lambda: sub.poll() is not None, 120)
    if sub.returncode != 0 or "wine-e2e/" not in read(sub_log):
        raise Failure(f"mosquitto_sub: exit {sub.returncode}: {read(sub_log)}\n{read(broker_log)[-2000:]}")
    log("ok: MQTT message over TLS received by a subscriber")
    # The inspector names what the broker's certificate was checked against.
    trust = [e["summary"] for e in t.call("GetInspectorEvents")
             if e["category"] == "MQTTS" and e["operation"] == "TLS"]
    ca_file = "MQTTS checks the broker's certificate against the CA file "
    if not trust or not trust[-1].startswith(ca_file) or not re.search(r"[\\/]certs[\\/]ca\.crt$", trust[-1]):
        raise Failure(f"the inspector's TLS events do not name the CA file: {trust}")
    log("ok: the inspector names the CA file the broker's certificate is checked against")

    # Stop with Ctrl+C, start again: the rack, with credentials protected.
    t.stop_program()
    rack_path = os.path.join(t.data, "state", "rack.json")
    rack = json.loads(read(rack_path))
    text = read(rack_path)
    if len(rack.get("instances", [])) != 2:
        raise Failure("rack.json after the stop: " + text[:2000])
    if PROTECTED_FORM not in text or cfg["v3"]["authPassphrase"] in text or cfg["v3"]["privPassphrase"] in text:
        raise Failure("rack.json does not hold the credentials in the protected Windows form")
    log(f"ok: stopped with Ctrl+C; rack.json kept, credentials stored as {PROTECTED_FORM}")

    t0 = time.monotonic()
    t.start_program()
    log(f"ok: started again, bridge up after {time.monotonic() - t0:.1f} s")
    if len(t.call("GetRackState")["instances"]) != 2:
        raise Failure("the second start lost an instance")
    wait_for("UPS-01 running again", lambda: t.instance("ups-01")["snmpState"] == "Running", 60)
    t.expect("snmpget v3 MD5/DES after restart", "STRING", "snmpget", v3_args(cfg, "MD5", "DES"), port,
             OID_SYS_DESCR)
    wait_for("the PowerNet-MIB instance running again", lambda: t.instance(pdu)["snmpState"] == "Running", 60)
    t.expect("snmpget v3 SHA-256/AES PowerNet-MIB after restart", ".1.3.6.1.4.1.318", "snmpget",
             v3_args(pcfg, "SHA-256", "AES"), pdu_port, "1.3.6.1.2.1.1.2.0")
    t.stop_program()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
