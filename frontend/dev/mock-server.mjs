#!/usr/bin/env node
// Development stand-in for the program's page bridge: serves dist/, answers
// POST /api/call/<Operation> with records shaped like the program's, and
// streams a rack:tick every 250 ms. For working on the page and taking
// screenshots only; it simulates nothing beyond what the page needs to show.
//
//   node dev/mock-server.mjs [--port 8787] [--instances 4] [--token dev] [--port-error] [--still] [--jitter]
//                            [--churn] [--events-per-tick N]
//
// --churn changes every numeric OID value once a second (worst case for the
// live OID table); --events-per-tick adds N SNMP events to every tick.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { ORGANIZATION, buildTree, importWalk, oidTable, profileFor, setOverride, syncTree } from './mock-tree.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DEFAULT_DIST = path.resolve(here, '..', 'dist');

const MODULES = ['UPS-MIB', 'PowerNet-MIB', 'XUPS-MIB', 'SOCOMECUPS-MIB', 'NetVision-MIB', 'CPS-MIB', 'RIELLOUPS-MIB'];
const DISPLAY = {
  'UPS-MIB': 'IETF Standard RFC 1628',
  'PowerNet-MIB': 'APC / Schneider PowerNet',
  'XUPS-MIB': 'Eaton XUPS',
  'SOCOMECUPS-MIB': 'Socomec NetVision 8',
  'NetVision-MIB': 'Socomec NetVision 7',
  'CPS-MIB': 'CyberPower CPS',
  'RIELLOUPS-MIB': 'Riello NetMan',
};

const SCENARIOS = [
  {
    id: '01-mains-fail-to-depleted',
    name: 'Utility Blackout to Battery Depletion & Recovery',
    description:
      'Simulates utility AC loss, progressive battery discharge, Battery Low assertion, critical depletion, and utility restoration.',
    file_name: '01-mains-fail-to-depleted.yaml',
    steps: [
      { name: '1. Online Double-Conversion Baseline', duration_sec: 10, power_mode: 'NORMAL' },
      { name: '2. Utility AC Loss (On Battery - 85%)', duration_sec: 15, power_mode: 'ON_BATTERY' },
      { name: '3. Sustained Discharge (On Battery - 45%)', duration_sec: 15, power_mode: 'ON_BATTERY' },
      { name: '4. Low Battery Threshold (Battery Low - 18%)', duration_sec: 15, power_mode: 'ON_BATTERY' },
      { name: '5. Battery Exhaustion (Depleted - 4%)', duration_sec: 15, power_mode: 'ON_BATTERY' },
      { name: '6. Utility Power Restored & Recharging', duration_sec: 15, power_mode: 'NORMAL' },
    ],
  },
  {
    id: '02-all-alarms-one-by-one',
    name: 'Sequential Commissioning Test — All Modes & 8 Alarms (1-by-1)',
    description:
      'Steps through every power mode and each of the 8 individual alarms one by one to verify SNMP polling and Trap delivery.',
    file_name: '02-all-alarms-one-by-one.yaml',
    steps: Array.from({ length: 12 }, (_, i) => ({ name: `${i + 1}. Commissioning step ${i + 1}`, duration_sec: 8 })),
  },
  {
    id: '03-overload-overtemp',
    name: 'Overload and Overtemperature Escalation',
    description: 'Raises the load past 100 % and the temperature past its limit, then recovers.',
    file_name: '03-overload-overtemp.yaml',
    steps: [
      { name: '1. Nominal', duration_sec: 10, power_mode: 'NORMAL' },
      { name: '2. Overload', duration_sec: 10 },
      { name: '3. Bypass', duration_sec: 10, power_mode: 'BYPASS' },
      { name: '4. Recovery', duration_sec: 10, power_mode: 'NORMAL' },
    ],
  },
];

const DEFAULT_TELEMETRY = {
  inputVoltageV: 230,
  inputFrequencyHz: 50,
  outputVoltageV: 230,
  outputFrequencyHz: 50,
  outputLoadPct: 42,
  batteryCapacityPct: 100,
  batteryVoltageV: 54.5,
  batteryRuntimeMin: 45,
  secondsOnBattery: 0,
  temperatureC: 26,
};

const SLIDER_FIELD = {
  input_voltage: ['inputVoltageV', 0, 280, 0],
  input_frequency: ['inputFrequencyHz', 45, 65, 1],
  output_voltage: ['outputVoltageV', 0, 260, 0],
  output_frequency: ['outputFrequencyHz', 45, 65, 1],
  output_load_pct: ['outputLoadPct', 0, 150, 0],
  battery_capacity_pct: ['batteryCapacityPct', 0, 100, 0],
  battery_voltage: ['batteryVoltageV', 36, 60, 1],
  battery_runtime_min: ['batteryRuntimeMin', 1, 180, 0],
  temperature_c: ['temperatureC', 15, 75, 0],
};
const SLIDER_DEFAULT = {
  input_voltage: 230,
  input_frequency: 50,
  output_voltage: 230,
  output_frequency: 50,
  output_load_pct: 42,
  battery_capacity_pct: 100,
  battery_voltage: 54.5,
  battery_runtime_min: 45,
  temperature_c: 26,
};

const round = (x, d = 0) => {
  const f = 10 ** d;
  const v = x * f;
  return (v < 0 ? -Math.round(-v) : Math.round(v)) / f;
};
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const hex8 = () => crypto.randomBytes(4).toString('hex');
const engineHex = (id) => '8000EA5F05' + crypto.createHash('sha256').update(id).digest('hex').slice(0, 16).toUpperCase();
const nowUtc = () => new Date().toISOString().slice(11, 23);

/** The catalogue as the page loads it: modules without their objects. */
function summaryOf(snapshot) {
  const modules = {};
  for (const [name, m] of Object.entries(snapshot.modules)) {
    const { name: n, fileName, organization, hasProfile, displayName } = m;
    modules[name] = { name: n, fileName, ...(organization ? { organization } : {}), hasProfile, displayName };
  }
  return { ...snapshot, modules };
}

function phasesList(t, n) {
  return Array.from({ length: n }, (_, i) => ({
    phaseIndex: i + 1,
    inputVoltageV: t.inputVoltageV,
    outputVoltageV: t.outputVoltageV,
    outputLoadPct: t.outputLoadPct,
    bypassVoltageV: t.inputVoltageV,
  }));
}

function deriveBattery(v) {
  const s = v.snapshot;
  if (s.activeAlarms.includes('BATTERY_FAULT')) return 'FAULT';
  if (s.activeAlarms.includes('BATTERY_DEPLETED')) return 'DEPLETED';
  if (s.activeAlarms.includes('BATTERY_LOW') || s.telemetry.batteryCapacityPct <= 20) return 'LOW';
  if (s.powerMode === 'ON_BATTERY') return 'DISCHARGING';
  return 'NORMAL';
}

export class MockRack {
  constructor({ instances = 4, portError = false, still = false, jitter = false, churn = false, eventsPerTick = 0 } = {}) {
    this.still = still;
    this.churn = churn;
    this.eventsPerTick = eventsPerTick;
    this.trees = new Map();
    this.profiles = {};
    for (const m of MODULES) this.profiles[m] = profileFor(m, DISPLAY[m] ?? m);
    this.uptime = 0;
    this.views = [];
    this.selected = '';
    this.events = [];
    this.pending = [];
    this.seq = 0;
    for (let i = 0; i < instances; i++) this.add({ name: '', mibModule: MODULES[i % MODULES.length], phases: i % 3 === 1 ? 3 : 1, port: 0 }, i === 0 ? 'ups-01' : undefined);
    if (portError && this.views[2]) {
      const v = this.views[2];
      v.snmpConfig.port = 161;
      v.snmpState = 'Port Error';
      v.snmpError = 'Port Error on udp4 0.0.0.0:161: listen udp4 0.0.0.0:161: bind: permission denied';
      delete v.boundAddrs;
    }
    if (this.views[1]) {
      this.views[1].snapshot.powerMode = 'ON_BATTERY';
      this.views[1].snapshot.activeAlarms = ['BATTERY_LOW', 'OVERTEMP'];
      Object.assign(this.views[1].snapshot.telemetry, { inputVoltageV: 0, batteryCapacityPct: 18, secondsOnBattery: 372, temperatureC: 39 });
      this.refresh(this.views[1]);
    }
    if (jitter) for (const v of this.views) v.physicsConfig.gridAndLoadJitter = true;
    if (this.views[3]) {
      this.views[3].snmpState = 'Stopped';
      delete this.views[3].boundAddrs;
      this.views[3].snmpConfig.trapTargets = ['127.0.0.1:162', '[::1]:1162'];
    }
  }

  nextPort() {
    let p = 1160;
    for (const v of this.views) if (v.snmpConfig.port > p && v.snmpConfig.port < 65535) p = v.snmpConfig.port;
    return p + 1;
  }

  nextName() {
    let n = this.views.length;
    for (const v of this.views) {
      const m = /^UPS-(\d+)$/i.exec(v.name.trim());
      if (m) n = Math.max(n, Number(m[1]));
    }
    for (;;) {
      const name = `UPS-${String(++n).padStart(2, '0')}`;
      if (!this.views.some((v) => v.name.toUpperCase() === name)) return name;
    }
  }

  add(req, fixedId) {
    if (this.views.length >= 32) throw new Error('maximum number of virtual UPS instances reached (32 UPS)');
    const id = fixedId ?? `ups-${hex8()}`;
    const name = req.name?.trim() && !this.views.some((v) => v.name.toUpperCase() === req.name.trim().toUpperCase()) ? req.name.trim() : this.nextName();
    const port = req.port > 0 ? req.port : this.nextPort();
    const phases = req.phases === 3 ? 3 : 1;
    const telemetry = { ...DEFAULT_TELEMETRY };
    const v = {
      id,
      name,
      mibModule: req.mibModule || 'UPS-MIB',
      phases,
      snmpState: 'Running',
      boundAddrs: [`0.0.0.0:${port}`],
      boundPort: port,
      snmpConfig: {
        instanceId: id,
        instanceName: name,
        bindMode: 'ipv4_any',
        bindIp: '127.0.0.1',
        port,
        versionMode: 'all',
        readCommunity: 'qorvix',
        v3: {
          securityLevel: 'authPriv',
          username: 'upsmon',
          authProtocol: 'SHA256',
          authPassphrase: 'GlimTorq60817?',
          privProtocol: 'AES',
          privPassphrase: 'VendKops39052%',
          engineIdHex: engineHex(id),
          engineBoots: 1,
        },
        trapTargets: null,
        faults: { commLost: false, latencyMs: 0, packetDropPct: 0 },
      },
      mqttState: 'Disabled',
      mqttConfig: {
        enabled: false,
        brokerUrl: 'mqtts://mqtt.corvanecloud.example:8883',
        clientId: `tindelups-${id}`,
        topicTemplate: 'ups-sim/{ups_id}',
        caCertPath: 'ca.crt',
        clientCertPath: 'client.crt',
        clientKeyPath: 'client.key',
        insecureSkipVerify: false,
        publishIntervalSec: 5,
      },
      snapshot: {
        instanceId: id,
        instanceName: name,
        mibModule: req.mibModule || 'UPS-MIB',
        phasesCount: phases,
        timestampUtc: new Date().toISOString(),
        operatingMode: 'MANUAL',
        powerMode: 'NORMAL',
        batteryStatus: 'NORMAL',
        telemetry: { ...telemetry, phases: phasesList(telemetry, phases) },
        activeAlarms: [],
      },
      physicsConfig: {
        autoBatteryDischarge: false,
        gridAndLoadJitter: false,
        chaosMode: false,
        inputVoltageJitterV: 5,
        loadFluctuationPct: 3,
        batteryDischargeRatePctPerMin: 6,
        chaosIntervalSec: 30,
      },
      playbookState: { scenarioId: '', scenarioName: '', stepIndex: 0, totalSteps: 0, currentStepName: '', stepRemainingSec: 0, playing: false },
      oidCount: 0,
    };
    this.rebuildTree(v);
    this.views.push(v);
    if (!this.selected) this.selected = id;
    return v;
  }

  rebuildTree(v) {
    const tree = buildTree(v.mibModule, v.phases, v.snapshot.telemetry);
    this.trees.set(v.id, tree);
    v.oidCount = tree.length;
  }

  tree(id) {
    this.find(id);
    return this.trees.get(id);
  }

  find(id) {
    const v = this.views.find((x) => x.id === id);
    if (!v) throw new Error('virtual UPS instance not found');
    return v;
  }

  refresh(v) {
    const s = v.snapshot;
    s.timestampUtc = new Date().toISOString();
    s.instanceName = v.name;
    s.batteryStatus = deriveBattery(v);
    s.telemetry.phases = phasesList(s.telemetry, v.phases);
    s.activeAlarms.sort();
    const p = v.physicsConfig;
    s.operatingMode = v.playbookState.scenarioId ? 'PLAYBOOK' : p.autoBatteryDischarge || p.gridAndLoadJitter || p.chaosMode ? 'RANDOM_PHYSICS' : 'MANUAL';
    return v;
  }

  log(v, category, operation, summary, extra = {}) {
    const e = { id: ++this.seq, timestampUtc: nowUtc(), instanceId: v?.id ?? '', instanceName: v?.name ?? '', category, operation, summary, ...extra };
    this.events.push(e);
    if (this.events.length > 500) this.events.shift();
    this.pending.push(e);
    if (this.pending.length > 500) this.pending.shift();
  }

  rackState() {
    return { instances: this.views, selectedInstance: this.selected };
  }

  start(v) {
    if (this.views.some((o) => o !== v && o.snmpState === 'Running' && o.boundPort === v.snmpConfig.port && v.snmpConfig.port !== 0)) {
      v.snmpState = 'Port Error';
      v.snmpError = `Port Error on udp4 0.0.0.0:${v.snmpConfig.port}: listen udp4 0.0.0.0:${v.snmpConfig.port}: bind: address already in use`;
      delete v.boundAddrs;
      throw new Error(v.snmpError);
    }
    v.snmpState = 'Running';
    delete v.snmpError;
    v.boundPort = v.snmpConfig.port;
    const host = v.snmpConfig.bindMode.startsWith('specific') ? v.snmpConfig.bindIp : v.snmpConfig.bindMode === 'ipv6_any' ? '[::]' : '0.0.0.0';
    v.boundAddrs = v.snmpConfig.bindMode === 'dual_stack' ? [`0.0.0.0:${v.boundPort}`, `[::]:${v.boundPort}`] : [`${host}:${v.boundPort}`];
  }

  stop(v) {
    v.snmpState = 'Stopped';
    delete v.snmpError;
    delete v.boundAddrs;
  }

  /** Advances the mock world by one 250 ms tick. */
  tick(n) {
    if (n % 4 === 0) this.uptime += 100;
    for (let i = 0; i < this.eventsPerTick && this.views.length; i++) {
      const v = this.views[i % this.views.length];
      const cat = ['SNMP', 'SNMP', 'SNMP', 'TRAP', 'MQTTS', 'DROP', 'PLAYBOOK', 'MIB', 'SYSTEM'][this.seq % 9];
      this.log(v, cat, cat === 'SNMP' ? 'GETNEXT' : 'SEND', `${cat} event ${this.seq + 1} .1.3.6.1.4.1.318.1.1.1.9.3.3.1.10.1.1.${i % 3} → Gauge32 ${i}`, {
        version: 'v2c',
        remoteAddr: `127.0.0.1:${40000 + i}`,
        primaryOid: '.1.3.6.1.4.1.318.1.1.1.9.3.3.1.10.1.1.1',
      });
    }
    for (const v of this.views) {
      const t = v.snapshot.telemetry;
      if (v.physicsConfig.gridAndLoadJitter && v.snapshot.powerMode !== 'ON_BATTERY') {
        t.inputVoltageV = round(clamp(230 + (Math.random() - 0.5) * 6, 0, 280));
        t.outputLoadPct = round(clamp(t.outputLoadPct + (Math.random() - 0.5) * 2, 0, 150));
      }
      if (n % 4 === 0) {
        if (v.snapshot.powerMode === 'ON_BATTERY') t.secondsOnBattery += 1;
        const tree = this.trees.get(v.id);
        syncTree(tree, t, this.uptime);
        if (this.churn) {
          for (const node of tree) {
            if (!node.manualOverride && typeof node.value === 'number') node.value = Math.floor(Math.random() * 1000);
          }
        }
        const pb = v.playbookState;
        if (pb.playing && --pb.stepRemainingSec <= 0) {
          const sc = SCENARIOS.find((s) => s.id === pb.scenarioId);
          pb.stepIndex = (pb.stepIndex + 1) % pb.totalSteps;
          pb.currentStepName = sc.steps[pb.stepIndex].name;
          pb.stepRemainingSec = sc.steps[pb.stepIndex].duration_sec;
          this.log(v, 'PLAYBOOK', 'AUTO', `Playbook step ${pb.stepIndex + 1}/${pb.totalSteps}: ${pb.currentStepName}`);
        }
      }
      this.refresh(v);
      if (v.snmpState === 'Running' && !this.still && Math.random() < 0.3) {
        this.log(v, 'SNMP', 'GET', 'GET .1.3.6.1.2.1.33.1.2.4.0 → INTEGER 100', {
          version: 'v2c',
          remoteAddr: '127.0.0.1:' + (40000 + Math.floor(Math.random() * 20000)),
          primaryOid: '.1.3.6.1.2.1.33.1.2.4.0',
        });
      }
    }
  }

  snapshot() {
    const files = MODULES.map((m) => ({
      fileName: `${m}.mib`,
      moduleName: m,
      status: 'OK',
      scalarCount: 40 + m.length * 3,
      columnCount: 20 + m.length,
      notificationCount: 9,
      hasProfile: m in this.profiles,
    }));
    files.push({ fileName: 'BROKEN-MIB.txt', moduleName: 'BROKEN-MIB', status: 'Error', error: 'BROKEN-MIB.txt:12: syntax error, unexpected IDENTIFIER, expecting OBJECT-TYPE or MODULE-IDENTITY — the parser gave up on this module after the first severe error', scalarCount: 0, columnCount: 0, notificationCount: 0, hasProfile: false });
    files.push({ fileName: 'VENDOR-WITH-A-VERY-LONG-MODULE-FILE-NAME-FOR-LAYOUT-CHECKS-MIB.my', moduleName: 'VENDOR-WITH-A-VERY-LONG-MODULE-NAME-FOR-LAYOUT-CHECKS-MIB', status: 'OK', scalarCount: 3, columnCount: 0, notificationCount: 0, hasProfile: false });
    files.push({ fileName: 'EMPTY.txt', moduleName: '', status: 'Error', scalarCount: 0, columnCount: 0, notificationCount: 0, hasProfile: false });
    const modules = {};
    const names = [...MODULES, 'VENDOR-WITH-A-VERY-LONG-MODULE-NAME-FOR-LAYOUT-CHECKS-MIB'].sort();
    for (const m of names) {
      const p = this.profiles[m];
      modules[m] = {
        name: m,
        fileName: `${m}.mib`,
        hasProfile: !!p,
        displayName: p?.display_name?.trim() ? p.display_name : m,
        ...(ORGANIZATION[m] ? { organization: ORGANIZATION[m] } : {}),
        scalars: [],
        columns: [],
        notifications: [],
      };
    }
    return { refreshedAt: new Date().toISOString(), files, modules, profiles: this.profiles, scenarios: SCENARIOS };
  }

  /** Runs one bound operation; throws Error(message) for the page's rejection. */
  call(op, args) {
    const [a, b, c] = args;
    switch (op) {
      case 'GetRackState':
        return this.rackState();
      case 'GetMIBSnapshot':
      case 'RefreshMIBContainer':
        return this.snapshot();
      case 'GetMIBCatalogue':
      case 'RefreshMIBCatalogue':
        return summaryOf(this.snapshot());
      case 'GetScenarios':
        return SCENARIOS;
      case 'ListLocalAddresses':
        return [
          { interface: 'eth0', ip: '10.0.0.5', isIpv6: false, isLoopback: false },
          { interface: 'loopback', ip: '127.0.0.1', isIpv6: false, isLoopback: true },
          { interface: 'loopback', ip: '::1', isIpv6: true, isLoopback: true },
          { interface: 'wg0', ip: 'fd00::10', isIpv6: true, isLoopback: false },
        ];
      case 'GetTindelPaths': {
        const base = '/opt/corvane';
        return {
          baseDir: base,
          mibsDir: `${base}/mibs`,
          mibsBaseDir: `${base}/mibs/_base`,
          profilesDir: `${base}/profiles`,
          scenariosDir: `${base}/scenarios`,
          stateDir: `${base}/state`,
          certsDir: `${base}/state/certs`,
          webView2Dir: `${base}/state/webview2`,
          rackFile: `${base}/state/rack.json`,
          settingsFile: `${base}/state/settings.json`,
        };
      }
      case 'GetInspectorEvents':
        return this.events;
      case 'ClearInspectorEvents':
        this.events = [];
        this.pending = [];
        return null;
      case 'GetBranding':
        return { productName: 'Corvane SNMP Simulator', versionBadge: 'v1.0', bannerTargetURL: 'https://corvanecloud.example/' };
      case 'OpenCorvaneCloud':
      case 'OpenMIBsFolder':
        return null;
      case 'SuggestPort':
        return Math.max(1160, ...this.views.map((v) => v.snmpConfig.port)) + 1;
      case 'AddInstance': {
        const v = this.add(a ?? {});
        this.start(v);
        return v;
      }
      case 'CloneInstance': {
        const src = this.find(a);
        const v = this.add({ name: `${src.name} (Clone)`, mibModule: src.mibModule, phases: src.phases, port: 0 });
        v.snapshot.powerMode = src.snapshot.powerMode;
        v.snapshot.activeAlarms = [...src.snapshot.activeAlarms];
        this.start(v);
        return this.refresh(v);
      }
      case 'DeleteInstance': {
        if (this.views.length < 2) throw new Error('at least 1 virtual UPS must remain in the rack');
        const v = this.find(a);
        this.views = this.views.filter((x) => x !== v);
        if (this.selected === v.id) this.selected = this.views[0].id;
        return this.rackState();
      }
      case 'RenameInstance': {
        const v = this.find(a);
        if (!String(b).trim()) throw new Error('instance name cannot be empty');
        v.name = String(b).trim();
        v.snmpConfig.instanceName = v.name;
        return this.refresh(v);
      }
      case 'StartInstance': {
        const v = this.find(a);
        this.start(v);
        return v;
      }
      case 'StopInstance': {
        const v = this.find(a);
        this.stop(v);
        return v;
      }
      case 'StartAllInstances':
        for (const v of this.views) {
          try {
            this.start(v);
          } catch {
            // shows as the instance's port error
          }
        }
        return this.rackState();
      case 'StopAllInstances':
        for (const v of this.views) this.stop(v);
        return this.rackState();
      case 'BindLoopbackFleetPort161':
        this.views.forEach((v, i) => {
          Object.assign(v.snmpConfig, { bindMode: 'specific_ipv4', bindIp: `127.0.0.${i + 1}`, port: 161 });
          this.start(v);
        });
        return this.rackState();
      case 'SetPowerMode': {
        const v = this.find(a);
        if (!['NORMAL', 'BYPASS', 'ON_BATTERY', 'OUTPUT_OFF'].includes(b)) throw new Error(`invalid power mode ${JSON.stringify(b)}`);
        v.snapshot.powerMode = b;
        const t = v.snapshot.telemetry;
        if (b === 'ON_BATTERY') Object.assign(t, { inputVoltageV: 0, inputFrequencyHz: 0 });
        else if (b === 'OUTPUT_OFF') Object.assign(t, { outputVoltageV: 0, outputFrequencyHz: 0, secondsOnBattery: 0 });
        else Object.assign(t, { inputVoltageV: 230, inputFrequencyHz: 50, outputVoltageV: 230, outputFrequencyHz: 50, secondsOnBattery: 0 });
        this.log(v, 'TRAP', 'SEND', `upsTrapOnBattery → ${b}`);
        return this.refresh(v);
      }
      case 'SetTelemetrySlider': {
        const v = this.find(a);
        const f = SLIDER_FIELD[b];
        if (!f) throw new Error(`unknown slider key ${JSON.stringify(b)}`);
        v.snapshot.telemetry[f[0]] = round(clamp(Number(c), f[1], f[2]), f[3]);
        return this.refresh(v);
      }
      case 'ResetTelemetrySlider': {
        const v = this.find(a);
        const f = SLIDER_FIELD[b];
        if (!f) throw new Error(`unknown slider key ${JSON.stringify(b)}`);
        v.snapshot.telemetry[f[0]] = SLIDER_DEFAULT[b];
        return this.refresh(v);
      }
      case 'ResetAllTelemetry': {
        const v = this.find(a);
        Object.assign(v.snapshot.telemetry, DEFAULT_TELEMETRY);
        return this.refresh(v);
      }
      case 'SetAlarm': {
        const v = this.find(a);
        const set = new Set(v.snapshot.activeAlarms);
        if (c) set.add(b);
        else set.delete(b);
        v.snapshot.activeAlarms = [...set];
        return this.refresh(v);
      }
      case 'ResetAllAlarms': {
        const v = this.find(a);
        v.snapshot.activeAlarms = [];
        v.snapshot.powerMode = 'NORMAL';
        return this.refresh(v);
      }
      case 'SendTestTrap': {
        const v = this.find(a);
        const n = (v.snmpConfig.trapTargets ?? []).length;
        if (n) this.log(v, 'TRAP', 'TEST', `upsTrapTestCompleted sent to ${n} receiver(s)`);
        return { sent: n, total: n, failures: [] };
      }
      case 'SelectPlaybook': {
        const v = this.find(a);
        const sc = SCENARIOS.find((s) => s.id === b || s.file_name === b);
        if (!sc) throw new Error(`playbook scenario ${JSON.stringify(b)} not found`);
        v.playbookState = { scenarioId: sc.id, scenarioName: sc.name, stepIndex: 0, totalSteps: sc.steps.length, currentStepName: sc.steps[0].name, stepRemainingSec: sc.steps[0].duration_sec, playing: false };
        this.log(v, 'PLAYBOOK', 'LOAD', `Loaded playbook ${sc.name}`);
        return this.refresh(v);
      }
      case 'ControlPlaybook': {
        const v = this.find(a);
        const pb = v.playbookState;
        if (!pb.scenarioId) throw new Error('no playbook loaded');
        const sc = SCENARIOS.find((s) => s.id === pb.scenarioId);
        const go = (i) => {
          pb.stepIndex = clamp(i, 0, pb.totalSteps - 1);
          pb.currentStepName = sc.steps[pb.stepIndex].name;
          pb.stepRemainingSec = sc.steps[pb.stepIndex].duration_sec;
        };
        if (b === 'play') pb.playing = true;
        else if (b === 'pause') pb.playing = false;
        else if (b === 'next') go(pb.stepIndex + 1);
        else if (b === 'prev') go(pb.stepIndex - 1);
        else if (b === 'reset') {
          go(0);
          pb.playing = false;
        } else throw new Error(`unknown playbook action ${JSON.stringify(b)}`);
        this.log(v, 'PLAYBOOK', String(b).toUpperCase(), `Playbook ${b}`);
        return this.refresh(v);
      }
      case 'SetPhysicsConfig': {
        const v = this.find(a);
        v.physicsConfig = { ...v.physicsConfig, ...b };
        return this.refresh(v);
      }
      case 'SetFaultConfig': {
        const v = this.find(a);
        v.snmpConfig.faults = { commLost: !!b.commLost, latencyMs: clamp(b.latencyMs | 0, 0, 5000), packetDropPct: clamp(b.packetDropPct | 0, 0, 100) };
        return v;
      }
      case 'UpdateNetworkConfig': {
        const v = this.find(a);
        const was = v.snmpState;
        v.snmpConfig = { ...b, instanceId: v.id, instanceName: v.name, v3: { ...b.v3, engineIdHex: b.v3?.engineIdHex || v.snmpConfig.v3.engineIdHex } };
        if (was !== 'Stopped') this.start(v);
        return v;
      }
      case 'GetShellInfo':
        return { nativeDialogs: false };
      case 'GetOIDTable':
        return oidTable(this.tree(a), b, c, args[3]);
      case 'SetManualOIDOverride':
        setOverride(this.tree(a), b, c, args[3]);
        return null;
      case 'SetInstanceMIB': {
        const v = this.find(a);
        if (!(b in this.snapshot().modules)) throw new Error(`MIB module ${JSON.stringify(b)} is not loaded`);
        v.mibModule = b;
        v.phases = c === 3 ? 3 : 1;
        v.snapshot.mibModule = b;
        v.snapshot.phasesCount = v.phases;
        this.rebuildTree(v);
        this.log(null, 'MIB', 'SWITCH', `${v.name} switched to ${b} (${v.phases}-phase, ${v.oidCount} OIDs)`);
        return this.refresh(v);
      }
      case 'ImportSNMPWalkFileDialog':
        this.find(a);
        return null;
      case 'ImportSNMPWalkText':
      case 'ImportSNMPWalkFileText': {
        const v = this.find(a);
        const file = op === 'ImportSNMPWalkFileText';
        const summary = importWalk(this.trees.get(v.id), file ? c : b);
        v.oidCount = this.trees.get(v.id).length;
        const source = file ? `.snmpwalk into ${v.name} (${String(b).split(/[\\/]/).pop()})` : `pasted walk into ${v.name}`;
        this.log(null, 'MIB', 'SNMPWALK_IMPORT', `Imported ${summary.importedCount} OIDs from ${source}`);
        return summary;
      }
      case 'SaveProfile': {
        if (!a || typeof a !== 'object' || !String(a.module_name ?? '').trim()) throw new Error('profile module_name is required');
        this.profiles[a.module_name] = a;
        return { path: `/opt/corvane/profiles/${a.module_name}.yaml` };
      }
      case 'UpdateMQTTConfig': {
        const v = this.find(a);
        v.mqttConfig = { ...b };
        v.mqttState = b.enabled ? 'Connecting' : 'Disabled';
        return v;
      }
      default:
        throw new Error(`unknown operation ${op}`);
    }
  }
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

/** Starts the mock bridge; resolves with { url, token, rack, close }. */
export function startMock({ port = 0, instances = 4, token = crypto.randomBytes(16).toString('hex'), portError = false, still = false, jitter = false, churn = false, eventsPerTick = 0, dist = DEFAULT_DIST } = {}) {
  const rack = new MockRack({ instances, portError, still, jitter, churn, eventsPerTick });
  const streams = new Set();
  let n = 0;
  const timer = setInterval(() => {
    rack.tick(++n);
    const payload = { instances: rack.views };
    if (rack.pending.length) payload.events = rack.pending.splice(0);
    const frame = `event: rack:tick\ndata: ${JSON.stringify(payload)}\n\n`;
    for (const res of streams) res.write(frame);
  }, 250);

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const { port: listenPort } = server.address();
    if (req.headers.host !== `127.0.0.1:${listenPort}` && req.headers.host !== `localhost:${listenPort}`) {
      res.writeHead(421).end();
      return;
    }
    if (url.pathname.startsWith('/api/')) {
      const given = req.headers['x-corvane-token'] ?? url.searchParams.get('token');
      if (given !== token) {
        res.writeHead(401, { 'Content-Type': 'application/json' }).end(JSON.stringify({ error: 'invalid session token' }));
        return;
      }
      if (url.pathname === '/api/events' && req.method === 'GET') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
        res.write(': connected\n\n');
        streams.add(res);
        req.on('close', () => streams.delete(res));
        return;
      }
      const m = /^\/api\/call\/([A-Za-z0-9]+)$/.exec(url.pathname);
      if (m && req.method === 'POST') {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
          let args;
          try {
            args = body ? JSON.parse(body) : [];
            if (!Array.isArray(args)) throw new Error('arguments must be a JSON array');
          } catch (err) {
            res.writeHead(400, { 'Content-Type': 'application/json' }).end(JSON.stringify({ error: err.message }));
            return;
          }
          try {
            const result = rack.call(m[1], args);
            res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(result ?? null));
          } catch (err) {
            res.writeHead(500, { 'Content-Type': 'application/json' }).end(JSON.stringify({ error: err.message }));
          }
        });
        return;
      }
      res.writeHead(404).end();
      return;
    }
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.replace(/^\/+/, '');
    const file = path.resolve(dist, rel);
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({
        url,
        token,
        pageUrl: `${url}/#token=${token}`,
        rack,
        close: () =>
          new Promise((done) => {
            clearInterval(timer);
            for (const s of streams) s.end();
            server.close(() => done());
            server.closeAllConnections?.();
          }),
      });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const arg = (name, def) => {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : def;
  };
  const mock = await startMock({
    port: Number(arg('port', 8787)),
    instances: Number(arg('instances', 4)),
    token: arg('token', 'dev'),
    portError: process.argv.includes('--port-error'),
    still: process.argv.includes('--still'),
    jitter: process.argv.includes('--jitter'),
    churn: process.argv.includes('--churn'),
    eventsPerTick: Number(arg('events-per-tick', 0)),
  });
  console.log(`mock bridge: ${mock.pageUrl}`);
  const stop = () => mock.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
