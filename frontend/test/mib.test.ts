import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore } from '../src/store';
import { createMibTabStore } from '../src/mibTabStore';
import type { InspectorEvent, MIBSnapshot, OIDTablePage, Profile } from '../src/types';
import {
  counterText,
  displayValue,
  emptyTableText,
  hasNextPage,
  nextOffset,
  parseOverride,
  prevOffset,
} from '../src/lib/oidTable';
import { moduleOptions } from '../src/lib/mibCatalogue';
import { MAPPING_KEYS, buildProfile, mappingFields, mappingProblems, newTarget, type TargetDraft } from '../src/lib/profileMapping';
import { categoryBadgeClass, filterEvents } from '../src/lib/inspector';
import { fakeBridge, firstLoadHandlers, rack, view } from './fakes';

describe('OID table rules', () => {
  it.each([
    ['Gauge32', ' 42 ', 42],
    ['Integer', '-5', -5],
    ['Integer', '+7', 7],
    ['Integer', '2147483647', 2147483647],
    ['Counter64', '18446744073709551615', '18446744073709551615'],
    ['TimeTicks', '0', 0],
    ['OctetString', ' 12.9', ' 12.9'],
    ['OctetString', '', ''],
    ['IpAddress', ' 10.0.0.1', '10.0.0.1'],
    ['ObjectIdentifier', '.1.3.6.1.4.1.318', '.1.3.6.1.4.1.318'],
    ['ObjectIdentifier', '1.3.6', '1.3.6'],
  ])('an override of a %s node with %j sends %j', (type, text, sent) => {
    expect(parseOverride(type, text)).toEqual({ value: sent });
  });

  it.each([
    ['Integer', '5O', 'Integer takes a whole number from -2147483648 to 2147483647; "5O" is not one'],
    ['Integer', '', 'Integer takes a whole number from -2147483648 to 2147483647; "" is not one'],
    ['Integer', '2147483648', 'Integer takes a whole number from -2147483648 to 2147483647; 2147483648 is out of range'],
    ['Gauge32', '12.9', 'Gauge32 takes a whole number from 0 to 4294967295; "12.9" is not one'],
    ['Gauge32', '-1', 'Gauge32 takes a whole number from 0 to 4294967295; -1 is out of range'],
    ['Counter32', '4294967296', 'Counter32 takes a whole number from 0 to 4294967295; 4294967296 is out of range'],
    ['Counter64', '1e3', 'Counter64 takes a whole number from 0 to 18446744073709551615; "1e3" is not one'],
    ['TimeTicks', 'Infinity', 'TimeTicks takes a whole number from 0 to 4294967295; "Infinity" is not one'],
    ['IpAddress', '10.0.0.256', 'IpAddress takes an IPv4 address such as 192.0.2.10; "10.0.0.256" is not one'],
    ['IpAddress', 'lab-ups', 'IpAddress takes an IPv4 address such as 192.0.2.10; "lab-ups" is not one'],
    ['ObjectIdentifier', 'enterprises.318', 'ObjectIdentifier takes a dotted OID such as .1.3.6.1.4.1.318; "enterprises.318" is not one'],
    ['ObjectIdentifier', '5.1', 'ObjectIdentifier takes a dotted OID such as .1.3.6.1.4.1.318; "5.1" is not one'],
  ])('an override of a %s node with %j is refused', (type, text, error) => {
    expect(parseOverride(type, text)).toEqual({ error });
  });

  it('shows enumeration labels, units, and a dash for no value', () => {
    const enums = [
      { label: 'normal', value: 3 },
      { label: 'battery', value: 5 },
    ];
    expect(displayValue({ value: 5, enums, units: 'code' })).toBe('battery (5)');
    expect(displayValue({ value: 7, enums, units: 'code' })).toBe('7 (code)');
    expect(displayValue({ value: 230, units: 'RMS Volts' })).toBe('230 (RMS Volts)');
    expect(displayValue({ value: 'Lab UPS' })).toBe('Lab UPS');
    expect(displayValue({ value: null, units: 'V' })).toBe('—');
    expect(emptyTableText('zz')).toBe('No OIDs matched filter “zz”.');
  });

  it('pages through 400 matches in steps of 150', () => {
    const seen: number[] = [];
    let offset = 0;
    for (;;) {
      seen.push(offset);
      if (!hasNextPage(offset, 400)) break;
      offset = nextOffset(offset);
    }
    expect(seen).toEqual([0, 150, 300]);
    expect([prevOffset(300), prevOffset(100), prevOffset(0)]).toEqual([150, 0, 0]);
    expect(counterText(null)).toBe('Showing 0 of 0 matched (0 total)');
    expect(counterText({ totalCount: 500, matchedCount: 400, nodes: new Array(100).fill(null) })).toBe(
      'Showing 100 of 400 matched (500 total)',
    );
  });
});

describe('module selector', () => {
  const snap = (modules: Record<string, { displayName: string }>) =>
    ({ modules: Object.fromEntries(Object.entries(modules).map(([k, m]) => [k, { name: k, ...m }])) }) as unknown as MIBSnapshot;

  it('puts UPS-MIB first once and names modules by their profile', () => {
    const opts = moduleOptions(
      snap({ 'CPS-MIB': { displayName: 'CyberPower' }, 'UPS-MIB': { displayName: 'IETF UPS' }, 'X-MIB': { displayName: 'X-MIB' } }),
      'CPS-MIB',
    );
    expect(opts.map((o) => o.label)).toEqual(['UPS-MIB — IETF UPS', 'CPS-MIB — CyberPower', 'X-MIB']);
  });

  it('labels a missing UPS-MIB entry and keeps an instance module the catalogue lost', () => {
    expect(moduleOptions(snap({}), 'GONE-MIB').map((o) => o.label)).toEqual(['UPS-MIB — IETF Standard RFC 1628', 'GONE-MIB']);
  });
});

describe('profile mapping editor', () => {
  const existing: Profile = {
    module_name: 'PowerNet-MIB',
    display_name: 'APC',
    include_rfc1628: true,
    static_oids: { '1.3.6.1.2.1.1.1.0': { type: 'OctetString', value: 'APC' } },
    telemetry: {
      input_voltage: [
        { oid: '1.3.6.1.2.1.33.1.3.3.1.3.1', asn_type: 'Integer', scale: 1 },
        { oid: '1.3.6.1.4.1.318.1.1.1.3.2.1.0', asn_type: 'Gauge32', scale: 1 },
      ],
      input_frequency: [
        { oid: '1.3.6.1.2.1.33.1.3.3.1.2.1', asn_type: 'Integer', scale: 10 },
        { oid: '1.3.6.1.4.1.318.1.1.1.3.2.4.0', asn_type: 'Gauge32', scale: 1 },
      ],
      seconds_on_battery: [{ oid: '1.3.6.1.2.1.33.1.2.2.0', asn_type: 'Integer', scale: 1 }],
    },
    states: { power_mode: { oids: ['1.3.6.1.4.1.318.1.1.1.4.1.1.0'], values: { NORMAL: 2 } }, battery_status: [] },
    alarms: { BATTERY_LOW: { trap_oid_on: '1.3.6.1.4.1.318.0.7', trap_oid_off: '', status_oid: '' } },
    mode_traps: { ON_BATTERY: '1.3.6.1.4.1.318.0.5' },
    vendor_notes: 'kept as it is',
  };

  it('opens with every target of each slider, or with none when the module has no profile', () => {
    const f = mappingFields(existing, 'PowerNet-MIB');
    expect([f.displayName, f.includeRfc1628, f.targets.length]).toEqual(['APC', true, 9]);
    expect(f.targets[0]).toEqual([
      { oid: '1.3.6.1.2.1.33.1.3.3.1.3.1', asn_type: 'Integer', scale: '1' },
      { oid: '1.3.6.1.4.1.318.1.1.1.3.2.1.0', asn_type: 'Gauge32', scale: '1' },
    ]);
    expect(f.targets[1].map((t) => t.scale)).toEqual(['10', '1']);
    expect(f.targets[2]).toEqual([]);
    expect(mappingFields(null, 'NEW-MIB')).toEqual({ displayName: 'NEW-MIB Custom Profile', includeRfc1628: true, targets: Array(9).fill([]) });
  });

  const at = (key: string) => MAPPING_KEYS.indexOf(key);
  it.each([
    ['one OID', (t: TargetDraft[][]): void => { t[at('input_frequency')][0].oid = ' .1.3.6.1.4.1.318.9.9.0 '; }, [
      { oid: '1.3.6.1.4.1.318.9.9.0', asn_type: 'Integer', scale: 10 },
      { oid: '1.3.6.1.4.1.318.1.1.1.3.2.4.0', asn_type: 'Gauge32', scale: 1 },
    ]],
    ['a type and a scale', (t: TargetDraft[][]): unknown => Object.assign(t[at('input_frequency')][1], { asn_type: 'Integer', scale: '0.5' }), [
      { oid: '1.3.6.1.2.1.33.1.3.3.1.2.1', asn_type: 'Integer', scale: 10 },
      { oid: '1.3.6.1.4.1.318.1.1.1.3.2.4.0', asn_type: 'Integer', scale: 0.5 },
    ]],
    ['a target removed', (t: TargetDraft[][]): unknown => t[at('input_frequency')].splice(0, 1), [
      { oid: '1.3.6.1.4.1.318.1.1.1.3.2.4.0', asn_type: 'Gauge32', scale: 1 },
    ]],
    ['a target added, a blank row left out', (t: TargetDraft[][]): unknown => t[at('input_frequency')].push(
      { oid: '1.3.6.1.4.1.318.1.1.1.3.3.4.0', asn_type: 'Gauge32', scale: '10' }, { oid: '  ', asn_type: 'Integer', scale: '1' }), [
      { oid: '1.3.6.1.2.1.33.1.3.3.1.2.1', asn_type: 'Integer', scale: 10 },
      { oid: '1.3.6.1.4.1.318.1.1.1.3.2.4.0', asn_type: 'Gauge32', scale: 1 },
      { oid: '1.3.6.1.4.1.318.1.1.1.3.3.4.0', asn_type: 'Gauge32', scale: 10 },
    ]],
  ] as const)('%s changes that slider only; every other key and part stays as it was', (_name, edit, want) => {
    const fields = mappingFields(existing, 'PowerNet-MIB');
    edit(fields.targets);
    const saved = buildProfile('PowerNet-MIB', existing, fields);
    expect(saved.telemetry).toEqual({ ...existing.telemetry, input_frequency: want });
    const { telemetry: _a, ...restSaved } = saved;
    const { telemetry: _b, ...restExisting } = existing;
    expect(restSaved).toEqual(restExisting);
  });

  it('a blank row added and left empty, or an OID retyped as it was, changes nothing', () => {
    const fields = mappingFields(existing, 'PowerNet-MIB');
    fields.targets[at('input_voltage')].push({ oid: '', asn_type: 'Integer', scale: '1' });
    fields.targets[at('input_frequency')][1].oid = '.1.3.6.1.4.1.318.1.1.1.3.2.4.0';
    expect(buildProfile('PowerNet-MIB', existing, fields)).toEqual({ ...existing, module_name: 'PowerNet-MIB' });
  });

  it('a new profile gets empty maps, the module name for a blank display name, and scale 1 or 10', () => {
    const fields = mappingFields(null, 'NEW-MIB');
    fields.displayName = '   ';
    fields.includeRfc1628 = false;
    fields.targets[at('input_voltage')] = [{ ...newTarget(at('input_voltage')), oid: '1.3.6.1.4.1.9.1.0' }];
    fields.targets[at('battery_voltage')] = [{ ...newTarget(at('battery_voltage')), oid: '1.3.6.1.4.1.9.2.0' }];
    expect(buildProfile('NEW-MIB', null, fields)).toEqual({
      module_name: 'NEW-MIB',
      display_name: 'NEW-MIB',
      include_rfc1628: false,
      static_oids: {},
      telemetry: {
        input_voltage: [{ oid: '1.3.6.1.4.1.9.1.0', asn_type: 'Integer', scale: 1 }],
        battery_voltage: [{ oid: '1.3.6.1.4.1.9.2.0', asn_type: 'Integer', scale: 10 }],
      },
      states: { power_mode: { oids: [], values: {} }, battery_status: [] },
      alarms: {},
      mode_traps: {},
    });
  });

  it.each([
    ['1.3.6.1.4.1.9.1.0', '1', null],
    ['.1.3.6.1.4.1.9.1.0', '0.1', null],
    ['', '1', null],
    ['1.3.6.x', '1', '#1 Input Voltage target 1: "1.3.6.x" is not a dotted OID such as 1.3.6.1.4.1.318.1.1.1.3.2.1.0'],
    ['sysName', '1', '#1 Input Voltage target 1: "sysName" is not a dotted OID such as 1.3.6.1.4.1.318.1.1.1.3.2.1.0'],
    ['1.3.6.1.4.1.9.1.0', '0', '#1 Input Voltage target 1: the scale must be a number above 0'],
    ['1.3.6.1.4.1.9.1.0', '', '#1 Input Voltage target 1: the scale must be a number above 0'],
    ['1.3.6.1.4.1.9.1.0', '1O', '#1 Input Voltage target 1: the scale must be a number above 0'],
  ])('OID %j with scale %j: %s', (oid, scale, problem) => {
    const fields = mappingFields(null, 'NEW-MIB');
    fields.targets[0] = [{ oid, asn_type: 'Integer', scale }];
    expect(mappingProblems(fields)).toEqual(problem ? [problem] : []);
  });
});

describe('packet inspector helpers', () => {
  it('picks badge tones by upper-cased category and filters by instance', () => {
    expect(categoryBadgeClass('snmp')).toContain('blue');
    expect(categoryBadgeClass('Trap')).toContain('amber');
    expect(categoryBadgeClass('MQTTS')).toContain('emerald');
    expect(categoryBadgeClass('DROP')).toContain('red');
    expect(categoryBadgeClass('PLAYBOOK')).toContain('violet');
    expect(categoryBadgeClass('MIB')).toContain('cyan');
    expect(categoryBadgeClass('SYSTEM')).toContain('slate');
    const ev = [ev1(1, 'a'), ev1(2, 'b'), ev1(3, '')];
    expect(filterEvents(ev, 'b').map((e) => e.id)).toEqual([2]);
    expect(filterEvents(ev, '')).toBe(ev);
  });
});

function ev1(id: number, instanceId: string): InspectorEvent {
  return { id, timestampUtc: '00:00:00.000', instanceId, instanceName: instanceId.toUpperCase(), category: 'SNMP', operation: 'GET', summary: `e${id}` };
}

describe('tab 3 and inspector actions', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function loaded(extra: Record<string, (...a: any[]) => unknown> = {}) {
    const fake = fakeBridge({ ...firstLoadHandlers(rack([view('a')])), ...extra });
    const store = createPageStore(fake.bridge);
    await store.getState().loadInitial();
    fake.calls.length = 0;
    return { store, fake, toasts: () => store.getState().toasts.map((t) => [t.tone, t.title, t.detail]) };
  }
  const summary = { importedCount: 3, updatedExisting: 2, createdNew: 1, skippedLines: 0 };

  it('switching the MIB updates the instance and names module, phases and OID count', async () => {
    const { store, toasts } = await loaded({ SetInstanceMIB: (id, m, p) => view(id, { mibModule: m, phases: p, oidCount: 412 }) });
    await store.getState().setInstanceMib('a', 'PowerNet-MIB', 3);
    expect(store.getState().rackState?.instances?.[0].mibModule).toBe('PowerNet-MIB');
    expect(toasts()).toEqual([['success', 'Active MIB Profile Updated', 'A → PowerNet-MIB (3-Phase • 412 OIDs)']]);
  });

  it('walk imports reload the rack and report the counts; a cancelled dialog does nothing', async () => {
    const { store, fake, toasts } = await loaded({
      ImportSNMPWalkText: () => summary,
      ImportSNMPWalkFileText: () => summary,
      ImportSNMPWalkFileDialog: () => null,
      GetRackState: () => rack([view('a')]),
    });
    await store.getState().importWalkFileDialog('a');
    expect([fake.ops(), toasts()]).toEqual([['ImportSNMPWalkFileDialog'], []]);

    expect(await store.getState().importWalkText('a', '  \n ')).toBe(false);
    expect(fake.ops()).toEqual(['ImportSNMPWalkFileDialog']);

    const tick = store.getState().oidRefreshTick;
    expect(await store.getState().importWalkText('a', '.1.3.6.1.2.1.1.5.0 = STRING: "x"')).toBe(true);
    // A file from the browser's picker goes as a file import under its name, not as pasted text.
    await store.getState().importWalkFileText('a', 'rack7.walk', async () => '.1.3.6.1.2.1.1.5.0 = STRING: "y"');
    expect(fake.calls.filter((c) => /^ImportSNMPWalk(File)?Text$/.test(c.op)).map((c) => [c.op, ...c.args])).toEqual([
      ['ImportSNMPWalkText', 'a', '.1.3.6.1.2.1.1.5.0 = STRING: "x"'],
      ['ImportSNMPWalkFileText', 'a', 'rack7.walk', '.1.3.6.1.2.1.1.5.0 = STRING: "y"'],
    ]);
    expect(store.getState().oidRefreshTick).toBe(tick + 2);
    expect(toasts()).toEqual([
      ['success', 'Imported .snmpwalk Dump Text', '3 OIDs loaded (2 updated, 1 new)'],
      ['success', 'Imported .snmpwalk Hardware Dump', '3 OIDs loaded (2 updated, 1 new)'],
    ]);
  });

  it.each([
    ['importWalkText', 'Import .snmpwalk Text Failed'],
    ['importWalkFileDialog', 'Import .snmpwalk Dump Failed'],
  ] as const)('a failing %s shows %s and reports failure', async (action, title) => {
    const fail = () => {
      throw new Error('scan snmpwalk input: token too long');
    };
    const { store, toasts } = await loaded({ ImportSNMPWalkText: fail, ImportSNMPWalkFileDialog: fail });
    const result = await store.getState()[action]('a', 'x = y');
    if (action === 'importWalkText') expect(result).toBe(false);
    expect(toasts()).toEqual([['error', title, 'scan snmpwalk input: token too long']]);
  });

  it('saving a profile stores the new catalogue, reloads the table and shows the path', async () => {
    const snap = { refreshedAt: 'later', files: [], modules: {}, profiles: {}, scenarios: [] };
    const { store, fake, toasts } = await loaded({
      SaveProfile: () => ({ path: '/data/profiles/X.yaml' }),
      GetMIBCatalogue: () => snap,
    });
    const tick = store.getState().oidRefreshTick;
    expect(await store.getState().saveProfile({ module_name: 'X' } as Profile)).toBe(true);
    expect([fake.ops(), store.getState().mibSnapshot?.refreshedAt, store.getState().oidRefreshTick]).toEqual([
      ['SaveProfile', 'GetMIBCatalogue'],
      'later',
      tick + 1,
    ]);
    expect(toasts()).toEqual([['success', 'Saved YAML Profile Mapping', '/data/profiles/X.yaml']]);

    // A file written whole instead of patched: the user hears that its comments are gone.
    const warning = "Saved; the file's comments could not be kept";
    fake.handlers.SaveProfile = () => ({ path: '/data/profiles/X.yaml', warning });
    expect(await store.getState().saveProfile({ module_name: 'X' } as Profile)).toBe(true);
    expect(toasts()[1]).toEqual(['warning', 'Saved YAML Profile Mapping', `${warning}: /data/profiles/X.yaml`]);

    fake.handlers.SaveProfile = () => {
      throw new Error('write profile "/ro/X.yaml": permission denied');
    };
    expect(await store.getState().saveProfile({ module_name: 'X' } as Profile)).toBe(false);
    expect(toasts()[2]).toEqual(['error', 'Save YAML Profile Failed', 'write profile "/ro/X.yaml": permission denied']);
  });

  it('overrides reload the table with an info toast; failures toast an error', async () => {
    const { store, fake, toasts } = await loaded({ SetManualOIDOverride: () => null });
    const tick = store.getState().oidRefreshTick;
    await store.getState().setOidOverride('a', '1.3.6.1.4.1.318.1.1.1.2.2.1.0', 12, true);
    await store.getState().setOidOverride('a', '1.3.6.1.4.1.318.1.1.1.2.2.1.0', null, false);
    expect(fake.calls.map((c) => c.args)).toEqual([
      ['a', '1.3.6.1.4.1.318.1.1.1.2.2.1.0', 12, true],
      ['a', '1.3.6.1.4.1.318.1.1.1.2.2.1.0', null, false],
    ]);
    expect(store.getState().oidRefreshTick).toBe(tick + 2);
    fake.handlers.SetManualOIDOverride = () => {
      throw new Error('coerce abc to Gauge32: not a number');
    };
    expect(await store.getState().setOidOverride('a', '1.3', 'abc', true)).toBe(false);
    expect(toasts().map((t) => t[1])).toEqual(['Manual OID Override Applied', 'Manual OID Override Cleared', 'Manual OID Override Error']);
  });

  it('clearing empties the list only when the program cleared; ticks while paused are kept, duplicates dropped', async () => {
    const { store, fake, toasts } = await loaded({ ClearInspectorEvents: () => null });
    const s = () => store.getState();
    s().handleTick({ events: [ev1(1, 'a'), ev1(2, 'a')] });
    s().handleTick({ events: [ev1(2, 'a'), ev1(3, 'a')] }); // the first tick can repeat the history's last events
    expect(s().inspectorEvents.map((e) => e.id)).toEqual([1, 2, 3]);
    s().setInspectorPaused(true);
    s().handleTick({ events: [ev1(4, 'a')] });
    s().setInspectorPaused(false);
    s().handleTick({ events: [ev1(5, 'a')] });
    expect(s().inspectorEvents.map((e) => e.id)).toEqual([1, 2, 3, 4, 5]);

    fake.handlers.ClearInspectorEvents = () => {
      throw new Error('backend unreachable');
    };
    await s().clearInspector();
    expect([s().inspectorEvents.length, toasts()]).toEqual([5, [['error', 'Clear Packet Inspector Failed', 'backend unreachable']]]);
    fake.handlers.ClearInspectorEvents = () => null;
    await s().clearInspector();
    s().handleTick({ events: [ev1(6, 'a')] });
    expect(s().inspectorEvents.map((e) => e.id)).toEqual([6]);
  });
});

describe('OID table loading', () => {
  function page(total: number, oids: string[]): OIDTablePage {
    return { totalCount: total, matchedCount: oids.length, nodes: oids.map((oid) => ({ oid, name: oid, module: 'M', asnType: 'Integer', value: 1 })) };
  }

  it('takes only the newest answer, keeps the page on failure and starts over for another instance', async () => {
    const answers: ((p: OIDTablePage) => void)[] = [];
    const fake = fakeBridge({ GetOIDTable: () => new Promise<OIDTablePage>((r) => answers.push(r)) });
    const tab = createMibTabStore(fake.bridge);
    tab.getState().showInstance('a');
    tab.getState().setOffset(150);
    const slow = tab.getState().load();
    tab.getState().setFilter('ups');
    expect(tab.getState().offset).toBe(0);
    const fast = tab.getState().load();
    answers[1](page(10, ['1.1']));
    answers[0](page(10, ['9.9']));
    await Promise.all([slow, fast]);
    expect(tab.getState().page?.nodes?.map((n) => n.oid)).toEqual(['1.1']);
    expect(fake.calls.map((c) => c.args)).toEqual([
      ['a', '', 150, 150],
      ['a', 'ups', 0, 150],
    ]);

    fake.handlers.GetOIDTable = () => Promise.reject(new Error('virtual UPS instance not found'));
    await tab.getState().load();
    expect(tab.getState().page?.nodes?.map((n) => n.oid)).toEqual(['1.1']);

    // An edit of a row that is no longer on the page ends, so the 1 s sync resumes.
    tab.getState().startEdit('1.1', '5');
    fake.handlers.GetOIDTable = async () => page(10, ['1.1', '1.2']);
    await tab.getState().load();
    expect(tab.getState().editingOid).toBe('1.1');
    fake.handlers.GetOIDTable = async () => page(10, ['2.1']);
    await tab.getState().load();
    expect(tab.getState().editingOid).toBeNull();

    tab.getState().setOffset(300);
    tab.getState().showInstance('b');
    expect([tab.getState().offset, tab.getState().page, tab.getState().filter]).toEqual([0, null, '']);
    // Each instance keeps its own filter.
    tab.getState().setFilter('1.3.6.1.4.1');
    tab.getState().showInstance('a');
    expect(tab.getState().filter).toBe('ups');
    tab.getState().showInstance('b');
    expect(tab.getState().filter).toBe('1.3.6.1.4.1');
  });
});
