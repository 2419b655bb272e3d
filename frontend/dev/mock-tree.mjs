// OID trees, profiles and walk import for the development mock bridge: just
// enough shape for the MIB tab (paging, filters, enumerations, overrides,
// long OIDs and values) without the program's catalogue behind it.

const ENTERPRISE = {
  'PowerNet-MIB': '1.3.6.1.4.1.318.1.1.1',
  'XUPS-MIB': '1.3.6.1.4.1.534.1',
  'SOCOMECUPS-MIB': '1.3.6.1.4.1.4555.1.1.7',
  'NetVision-MIB': '1.3.6.1.4.1.4555.1.1.1',
  'CPS-MIB': '1.3.6.1.4.1.3808.1.1.1',
  'RIELLOUPS-MIB': '1.3.6.1.4.1.5491.6',
};

export const ORGANIZATION = {
  'UPS-MIB': 'IETF UPS MIB Working Group',
  'PowerNet-MIB': 'American Power Conversion Corp. (Schneider Electric), Enterprise Management and Monitoring Software Group',
  'XUPS-MIB': 'Eaton Corporation',
  'SOCOMECUPS-MIB': 'SOCOMEC',
  'CPS-MIB': 'Cyber Power Systems, Inc.',
};

const BATTERY_STATUS = [
  { label: 'unknown', value: 1 },
  { label: 'batteryNormal', value: 2 },
  { label: 'batteryLow', value: 3 },
  { label: 'batteryDepleted', value: 4 },
];
const OUTPUT_SOURCE = [
  { label: 'other', value: 1 },
  { label: 'none', value: 2 },
  { label: 'normal', value: 3 },
  { label: 'bypass', value: 4 },
  { label: 'battery', value: 5 },
];

function node(oid, name, module, asnType, value, extra = {}) {
  return { oid, name, baseName: name.replace(/\.\d+$/, ''), module, asnType, value, access: 'read-only', ...extra };
}

function cmpOid(a, b) {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/** The tree a module and phase count would serve; values follow `telemetry`. */
export function buildTree(module, phases, telemetry) {
  const rows = phases === 3 ? [1, 2, 3] : [1];
  const nodes = [
    node('1.3.6.1.2.1.1.1.0', 'sysDescr.0', 'SNMPv2-MIB', 'OctetString', `${module} Corvane SNMP Simulator (mock bridge) — a long system description to check that long values wrap inside the Live Value column instead of widening the table`),
    node('1.3.6.1.2.1.1.2.0', 'sysObjectID.0', 'SNMPv2-MIB', 'ObjectIdentifier', ENTERPRISE[module] ?? '1.3.6.1.2.1.33'),
    node('1.3.6.1.2.1.1.3.0', 'sysUpTime.0', 'SNMPv2-MIB', 'TimeTicks', 0),
    node('1.3.6.1.2.1.1.5.0', 'sysName.0', 'SNMPv2-MIB', 'OctetString', 'ups-lab-01'),
    node('1.3.6.1.2.1.33.1.1.1.0', 'upsIdentManufacturer.0', 'UPS-MIB', 'OctetString', 'Corvane', { description: 'The name of the UPS manufacturer.' }),
    node('1.3.6.1.2.1.33.1.1.2.0', 'upsIdentModel.0', 'UPS-MIB', 'OctetString', 'RFC1628-Online-3000VA'),
    node('1.3.6.1.2.1.33.1.2.1.0', 'upsBatteryStatus.0', 'UPS-MIB', 'Integer', 2, { enums: BATTERY_STATUS }),
    node('1.3.6.1.2.1.33.1.2.2.0', 'upsSecondsOnBattery.0', 'UPS-MIB', 'Integer', 0, { units: 'seconds' }),
    node('1.3.6.1.2.1.33.1.2.3.0', 'upsEstimatedMinutesRemaining.0', 'UPS-MIB', 'Integer', 45, { units: 'minutes' }),
    node('1.3.6.1.2.1.33.1.2.4.0', 'upsEstimatedChargeRemaining.0', 'UPS-MIB', 'Integer', 100, { units: 'percent' }),
    node('1.3.6.1.2.1.33.1.2.5.0', 'upsBatteryVoltage.0', 'UPS-MIB', 'Integer', 545, { units: '0.1 Volt DC' }),
    node('1.3.6.1.2.1.33.1.2.7.0', 'upsBatteryTemperature.0', 'UPS-MIB', 'Integer', 26, { units: 'degrees Centigrade' }),
    node('1.3.6.1.2.1.33.1.3.2.0', 'upsInputNumLines.0', 'UPS-MIB', 'Integer', rows.length),
    node('1.3.6.1.2.1.33.1.4.1.0', 'upsOutputSource.0', 'UPS-MIB', 'Integer', 3, { enums: OUTPUT_SOURCE }),
    node('1.3.6.1.2.1.33.1.4.2.0', 'upsOutputFrequency.0', 'UPS-MIB', 'Integer', 500, { units: '0.1 Hertz' }),
  ];
  for (const r of rows) {
    nodes.push(node(`1.3.6.1.2.1.33.1.3.3.1.2.${r}`, `upsInputFrequency.${r}`, 'UPS-MIB', 'Integer', 500, { units: '0.1 Hertz' }));
    nodes.push(node(`1.3.6.1.2.1.33.1.3.3.1.3.${r}`, `upsInputVoltage.${r}`, 'UPS-MIB', 'Integer', 230, { units: 'RMS Volts' }));
    nodes.push(node(`1.3.6.1.2.1.33.1.4.4.1.2.${r}`, `upsOutputVoltage.${r}`, 'UPS-MIB', 'Integer', 230, { units: 'RMS Volts' }));
    nodes.push(node(`1.3.6.1.2.1.33.1.4.4.1.5.${r}`, `upsOutputPercentLoad.${r}`, 'UPS-MIB', 'Integer', 42, { units: 'percent' }));
  }
  const base = ENTERPRISE[module];
  if (base) {
    const scalars = module === 'PowerNet-MIB' ? 150 : 60;
    for (let i = 1; i <= scalars; i++) {
      const group = 1 + Math.floor((i - 1) / 12);
      const leaf = 1 + ((i - 1) % 12);
      const gauge = i % 3 === 0;
      nodes.push(
        node(`${base}.${group}.8.${leaf}.0`, `vendorObject${group}x${leaf}.0`, module, gauge ? 'Gauge32' : i % 3 === 1 ? 'Integer' : 'OctetString', gauge ? 10 * leaf : i % 3 === 1 ? leaf : `vendor text ${group}.${leaf}`),
      );
    }
    if (module === 'PowerNet-MIB') {
      nodes.push(node(`${base}.2.2.1.0`, 'upsAdvBatteryCapacity.0', module, 'Gauge32', 100, { units: 'percent' }));
      for (const r of rows) {
        for (let col = 1; col <= 60; col++) {
          nodes.push(node(`${base}.9.3.3.1.${col}.1.1.${r}`, `upsPhaseOutputColumn${col}.1.1.${r}`, module, 'Integer', 100 + col));
        }
      }
      // A deep vendor OID and an unnamed node, for the layout.
      nodes.push(node(`${base}.13.2.1.4294967295.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20`, '', module, 'OctetString', 'x'.repeat(300)));
    }
  }
  nodes.sort((a, b) => cmpOid(a.oid, b.oid));
  syncTree(nodes, telemetry);
  return nodes;
}

const SYNCED = [
  ['1.3.6.1.2.1.33.1.3.3.1.3.', 'inputVoltageV', 1],
  ['1.3.6.1.2.1.33.1.4.4.1.5.', 'outputLoadPct', 1],
  ['1.3.6.1.2.1.33.1.2.4.0', 'batteryCapacityPct', 1],
  ['1.3.6.1.4.1.318.1.1.1.2.2.1.0', 'batteryCapacityPct', 1],
  ['1.3.6.1.2.1.33.1.2.7.0', 'temperatureC', 1],
];

/** Writes the telemetry into the tree, leaving pinned nodes alone. */
export function syncTree(nodes, t, uptime = 0) {
  for (const n of nodes) {
    if (n.manualOverride) continue;
    if (n.oid === '1.3.6.1.2.1.1.3.0') n.value = uptime;
    for (const [prefix, field, scale] of SYNCED) {
      if (n.oid === prefix || (prefix.endsWith('.') && n.oid.startsWith(prefix))) n.value = Math.round((t[field] ?? 0) * scale);
    }
  }
}

function textOf(v) {
  return v === null || v === undefined ? '' : String(v);
}

export function oidTable(nodes, filter, offset, limit) {
  const f = String(filter ?? '').trim().toLowerCase();
  const matched = f
    ? nodes.filter((n) => [n.oid, n.name, n.module, textOf(n.value)].some((s) => s.toLowerCase().includes(f)))
    : nodes;
  let off = Math.max(0, Number(offset) | 0);
  if (off > matched.length) off = matched.length;
  let lim = Number(limit) | 0;
  if (lim <= 0 || off + lim > matched.length) lim = matched.length - off;
  return { totalCount: nodes.length, matchedCount: matched.length, nodes: matched.slice(off, off + lim) };
}

const NUMERIC = ['Integer', 'Gauge32', 'Counter32', 'TimeTicks', 'Counter64'];

export function setOverride(nodes, oid, value, pin) {
  const n = nodes.find((x) => x.oid === String(oid).replace(/^\./, ''));
  if (!n) throw new Error(`OID ${oid} not found in tree`);
  if (!pin) {
    delete n.manualOverride;
    return;
  }
  if (NUMERIC.includes(n.asnType)) {
    const x = Number(value);
    if (!Number.isFinite(x)) throw new Error(`coerce ${value} to ${n.asnType}: not a number`);
    n.value = n.asnType === 'Integer' ? Math.trunc(x) : Math.trunc(x) >>> 0;
  } else {
    n.value = value === null ? '<nil>' : String(value);
  }
  n.manualOverride = true;
}

/** A reduced walk importer: numeric names, typed values; enough for pasting in the mock. */
export function importWalk(nodes, text) {
  const lines = String(text).split(/\r?\n/);
  if (lines.some((l) => l.length > 2 * 1024 * 1024)) throw new Error('scan snmpwalk input: bufio.Scanner: token too long');
  const summary = { importedCount: 0, updatedExisting: 0, createdNew: 0, skippedLines: 0, warnings: [] };
  let n = 0;
  for (const raw of lines) {
    const line = raw.trim();
    if (!line || line.startsWith('#') || /^end of mib/i.test(line)) continue;
    n++;
    const eq = line.indexOf('=');
    const warn = (w) => {
      summary.skippedLines++;
      if (summary.warnings.length < 50) summary.warnings.push(w);
    };
    if (eq <= 0) {
      warn(`line ${n}: missing '=' separator`);
      continue;
    }
    const name = line.slice(0, eq).trim().replace(/^\./, '').replace(/^iso\./, '1.');
    if (!/^\d+(\.\d+)*$/.test(name)) {
      warn(`line ${n}: unrecognized OID "${name}"`);
      continue;
    }
    let rest = line.slice(eq + 1).trim();
    let type = 'OctetString';
    const m = /^([A-Za-z0-9 -]+):\s*(.*)$/.exec(rest);
    if (m) {
      const tag = m[1].toUpperCase();
      rest = m[2];
      if (tag.startsWith('INTEGER')) type = 'Integer';
      else if (tag.startsWith('GAUGE') || tag === 'UNSIGNED32') type = 'Gauge32';
      else if (tag.startsWith('COUNTER64')) type = 'Counter64';
      else if (tag.startsWith('COUNTER')) type = 'Counter32';
      else if (tag === 'TIMETICKS') type = 'TimeTicks';
      else if (tag === 'OID') type = 'ObjectIdentifier';
      else if (tag === 'IPADDRESS') type = 'IpAddress';
    }
    let value = rest.replace(/^"(.*)"$/, '$1');
    if (NUMERIC.includes(type)) {
      const p = /\((\d+)\)/.exec(rest) ?? /^-?\d+/.exec(rest);
      value = p ? Number(p[1] ?? p[0]) : 0;
    }
    const existing = nodes.find((x) => x.oid === name);
    if (existing) {
      existing.value = value;
      summary.updatedExisting++;
    } else {
      nodes.push(node(name, name, 'SNMPWALK', type, value));
      summary.createdNew++;
    }
    summary.importedCount++;
  }
  nodes.sort((a, b) => cmpOid(a.oid, b.oid));
  if (!summary.warnings.length) delete summary.warnings;
  return summary;
}

/** A shipped-like profile: the shared RFC 1628 targets plus one vendor target per key. */
export function profileFor(module, display) {
  const rfc = {
    input_voltage: ['1.3.6.1.2.1.33.1.3.3.1.3.1', 1],
    input_frequency: ['1.3.6.1.2.1.33.1.3.3.1.2.1', 10],
    output_voltage: ['1.3.6.1.2.1.33.1.4.4.1.2.1', 1],
    output_frequency: ['1.3.6.1.2.1.33.1.4.2.0', 10],
    output_load_pct: ['1.3.6.1.2.1.33.1.4.4.1.5.1', 1],
    battery_capacity_pct: ['1.3.6.1.2.1.33.1.2.4.0', 1],
    battery_voltage: ['1.3.6.1.2.1.33.1.2.5.0', 10],
    battery_runtime_min: ['1.3.6.1.2.1.33.1.2.3.0', 1],
    seconds_on_battery: ['1.3.6.1.2.1.33.1.2.2.0', 1],
    temperature_c: ['1.3.6.1.2.1.33.1.2.7.0', 1],
  };
  const base = ENTERPRISE[module];
  const telemetry = {};
  Object.entries(rfc).forEach(([k, [oid, scale]], i) => {
    telemetry[k] = [{ oid, asn_type: 'Integer', scale }];
    if (base) telemetry[k].push({ oid: `${base}.${1 + i}.3.1.0`, asn_type: 'Gauge32', scale: 1 });
  });
  return {
    module_name: module,
    display_name: display,
    include_rfc1628: true,
    static_oids: { '1.3.6.1.2.1.1.1.0': { type: 'OctetString', value: `${module} Corvane SNMP Simulator` } },
    telemetry,
    states: {
      power_mode: { oids: ['1.3.6.1.2.1.33.1.4.1.0'], values: { NORMAL: 3, ON_BATTERY: 5, BYPASS: 4, OUTPUT_OFF: 2 } },
      battery_status: [{ oid: '1.3.6.1.2.1.33.1.2.1.0', values: { UNKNOWN: 1, NORMAL: 2, LOW: 3, DEPLETED: 4, DISCHARGING: 2, FAULT: 1 } }],
    },
    alarms: { BATTERY_LOW: { trap_oid_on: '1.3.6.1.2.1.33.2.3', trap_oid_off: '1.3.6.1.2.1.33.2.4', status_oid: '' } },
    mode_traps: { ON_BATTERY: '1.3.6.1.2.1.33.2.1', NORMAL: '1.3.6.1.2.1.33.2.4' },
  };
}
