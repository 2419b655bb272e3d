import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore, errorMessage, shownInstance } from '../src/store';
import type { InspectorEvent } from '../src/types';
import { applyPatch, type PatchOp } from '../src/lib/patch';
import { fakeBridge, firstLoadHandlers, fresh, rack, view } from './fakes';

function event(id: number): InspectorEvent {
  return { id, timestampUtc: '00:00:00.000', instanceId: 'a', instanceName: 'A', category: 'SNMP', operation: 'GET', summary: `e${id}` };
}

async function loadedStore(views = [view('a'), view('b'), view('c')], selected = 'b') {
  const fake = fakeBridge(firstLoadHandlers(rack(views, selected)));
  const store = createPageStore(fake.bridge);
  await store.getState().loadInitial();
  return { store, fake };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('first load', () => {
  it('stores the results and takes the persisted selection, else the first instance', async () => {
    const { store } = await loadedStore();
    const s = store.getState();
    expect([s.initialized, s.loading, s.selectedInstanceId]).toEqual([true, false, 'b']);
    expect(s.tindelPaths?.baseDir).toBe('/data');

    const { store: s2 } = await loadedStore([view('x'), view('y')], '');
    expect(s2.getState().selectedInstanceId).toBe('x');
  });

  it('keeps only the newest 500 history events', async () => {
    const handlers = firstLoadHandlers(rack([view('a')]));
    handlers.GetInspectorEvents = () => Array.from({ length: 620 }, (_, i) => event(i + 1));
    const store = createPageStore(fakeBridge(handlers).bridge);
    await store.getState().loadInitial();
    const ev = store.getState().inspectorEvents;
    expect([ev.length, ev[0].id, ev[499].id]).toEqual([500, 121, 620]);
  });

  it('failing calls end the load with one error toast; without a rack state ticks never create one', async () => {
    const handlers = firstLoadHandlers(rack([view('a')]));
    handlers.GetRackState = () => {
      throw new Error('backend unreachable');
    };
    handlers.GetTindelPaths = () => {
      throw new Error('also unreachable');
    };
    const store = createPageStore(fakeBridge(handlers).bridge);
    await store.getState().loadInitial();
    const s = store.getState();
    expect([s.initialized, s.loading, s.rackState]).toEqual([true, false, null]);
    expect(s.toasts.map((t) => [t.tone, t.title, t.detail])).toEqual([
      ['error', 'Backend Initialization Error', 'backend unreachable'],
    ]);
    store.getState().handleTick({ instances: [view('a')] });
    expect(store.getState().rackState).toBeNull();
    expect(shownInstance(store.getState())).toBeNull();
  });

  it('shows the rack at once; catalogue, scenarios and history fill in when they come', async () => {
    const later: Record<string, (v: unknown) => void> = {};
    const handlers: Record<string, (...a: any[]) => unknown> = firstLoadHandlers(rack([view('a'), view('b')], 'b'));
    for (const op of ['GetMIBCatalogue', 'GetScenarios', 'GetInspectorEvents']) {
      handlers[op] = () => new Promise((resolve) => (later[op] = resolve));
    }
    const store = createPageStore(fakeBridge(handlers).bridge);
    const done = store.getState().loadInitial();
    await vi.waitFor(() => expect(store.getState().loading).toBe(false));
    let s = store.getState();
    expect([shownInstance(s)?.id, s.catalogueLoading, s.scenariosLoading, s.inspectorLoading, s.initialized]).toEqual([
      'b',
      true,
      true,
      true,
      false,
    ]);

    // Ticks apply meanwhile; their events stay after the history that arrives later.
    store.getState().handleTick({ instances: [view('a'), view('b', { name: 'Live' })], events: [event(7)] });
    expect(shownInstance(store.getState())?.name).toBe('Live');
    later.GetInspectorEvents([event(5), event(6), event(7)]);
    later.GetScenarios([{ id: 's', name: 'S', description: '', file_name: 's.yaml', steps: [] }]);
    later.GetMIBCatalogue({ refreshedAt: '', files: [], modules: {}, profiles: {}, scenarios: [] });
    await done;
    s = store.getState();
    expect(s.inspectorEvents.map((e) => e.id)).toEqual([5, 6, 7]);
    expect([s.catalogueLoading, s.scenariosLoading, s.inspectorLoading, s.initialized]).toEqual([false, false, false, true]);
    expect(s.scenarios.map((x) => x.id)).toEqual(['s']);
    expect(s.mibSnapshot).not.toBeNull();
    expect(s.toasts).toEqual([]);
  });

  it('a failing catalogue leaves the rack shown and says so once', async () => {
    const handlers = firstLoadHandlers(rack([view('a')]));
    handlers.GetMIBCatalogue = () => {
      throw new Error('scan failed');
    };
    const store = createPageStore(fakeBridge(handlers).bridge);
    await store.getState().loadInitial();
    const s = store.getState();
    expect([shownInstance(s)?.id, s.catalogueLoading]).toEqual(['a', false]);
    expect(s.toasts.map((t) => t.title)).toEqual(['Backend Initialization Error']);
  });
});

describe('tick', () => {
  it('replaces the views, keeps the rack selection field and reuses unchanged views', async () => {
    const { store } = await loadedStore();
    const before = store.getState().rackState!;
    const tickTick = store.getState().oidRefreshTick;
    const next = fresh(before.instances!);
    next[2].snapshot!.telemetry.inputVoltageV = 199;
    store.getState().handleTick({ instances: next });
    const after = store.getState().rackState!;
    expect(after.selectedInstance).toBe('b');
    expect(after.instances![0]).toBe(before.instances![0]);
    expect(after.instances![1]).toBe(before.instances![1]);
    expect(after.instances![2]).not.toBe(before.instances![2]);
    expect(after.instances![2].snmpConfig).toBe(before.instances![2].snmpConfig);
    expect(after.instances![2].snapshot!.telemetry.inputVoltageV).toBe(199);
    expect(store.getState().oidRefreshTick).toBe(tickTick);
  });

  it('selects the first instance when the selected one is gone, but not on an empty list', async () => {
    const { store } = await loadedStore();
    store.getState().handleTick({ instances: [view('c'), view('a')] });
    expect(store.getState().selectedInstanceId).toBe('c');
    store.getState().handleTick({ instances: [] });
    expect(store.getState().selectedInstanceId).toBe('c');
    expect(shownInstance(store.getState())).toBeNull();
  });

  it('appends events up to 500, also while the inspector is paused', async () => {
    const { store } = await loadedStore();
    store.getState().handleTick({ events: Array.from({ length: 499 }, (_, i) => event(i + 1)) });
    store.getState().handleTick({ events: [event(500), event(501)] });
    let ev = store.getState().inspectorEvents;
    expect([ev.length, ev[0].id, ev[499].id]).toEqual([500, 2, 501]);

    store.getState().setInspectorPaused(true);
    expect(store.getState().inspectorPausedAtId).toBe(501);
    store.getState().handleTick({ events: [event(502)] });
    store.getState().setInspectorPaused(false);
    expect(store.getState().inspectorPausedAtId).toBeNull();
    store.getState().handleTick({ events: [event(503)] });
    ev = store.getState().inspectorEvents;
    expect(ev.map((e) => e.id).slice(-3)).toEqual([501, 502, 503]);
  });
});

describe('tick frames', () => {
  const diffFrame = (seq: number, patch: PatchOp[]) => ({ seq, patch });

  it('applies deltas to the frame before, giving exactly what full frames give', async () => {
    const full = await loadedStore();
    const delta = await loadedStore();
    const v0 = [view('a'), view('b'), view('c')];
    const v1 = fresh(v0);
    v1[1].snapshot!.telemetry.inputVoltageV = 201;
    v1[2].name = 'C/renamed~';
    const v2 = [fresh(v1[0]), fresh(v1[2]), view('d', { snmpError: 'x' })];
    full.store.getState().handleTick({ instances: v0 });
    full.store.getState().handleTick({ instances: v1 });
    full.store.getState().handleTick({ instances: v2, events: [event(1)] });

    delta.store.getState().handleTick({ seq: 10, instances: v0 });
    const unchanged = delta.store.getState().rackState!.instances![0];
    delta.store.getState().handleTick(
      diffFrame(11, [
        { op: 'replace', path: '/1/snapshot/telemetry/inputVoltageV', value: 201 },
        { op: 'replace', path: '/2/name', value: 'C/renamed~' },
      ]),
    );
    expect(delta.store.getState().rackState!.instances![0]).toBe(unchanged);
    delta.store.getState().handleTick({
      seq: 12,
      patch: [
        { op: 'replace', path: '/1', value: v1[2] },
        { op: 'remove', path: '/2' },
        { op: 'add', path: '/-', value: v2[2] },
      ],
      events: [event(1)],
    });
    for (const k of ['rackState', 'selectedInstanceId', 'inspectorEvents'] as const) {
      expect(delta.store.getState()[k]).toEqual(full.store.getState()[k]);
    }
    expect(delta.fake.reconnects).toBe(0);
  });

  it('patches copy only the containers on changed paths and refuse paths that do not fit', () => {
    const doc = { 'a/b': { '~x': [1, 2, 3] }, keep: { deep: [4] } };
    const out = applyPatch(doc, [
      { op: 'replace', path: '/a~1b/~0x/1', value: 20 },
      { op: 'add', path: '/a~1b/~0x/-', value: 4 },
      { op: 'remove', path: '/a~1b/~0x/0' },
      { op: 'add', path: '/new', value: null },
    ]);
    expect(out).toEqual({ 'a/b': { '~x': [20, 3, 4] }, keep: { deep: [4] }, new: null });
    expect(doc['a/b']['~x']).toEqual([1, 2, 3]);
    expect(out.keep).toBe(doc.keep);
    for (const bad of [
      { op: 'replace', path: '/missing', value: 1 },
      { op: 'remove', path: '/keep/deep/3' },
      { op: 'replace', path: '/keep/deep/0/x', value: 1 },
      { op: 'move', path: '/keep' },
    ]) {
      expect(() => applyPatch(doc, [bad])).toThrow();
    }
  });

  it('a missed frame asks for a key frame and waits for it', async () => {
    const { store, fake } = await loadedStore([view('a')]);
    // A page that just opened its stream waits for the key frame its first tick brings.
    store.getState().handleTick(diffFrame(1, [{ op: 'replace', path: '/0/name', value: 'Unseen' }]));
    expect(fake.reconnects).toBe(0);
    store.getState().handleTick({ seq: 2, instances: [view('a')] });
    store.getState().handleTick(diffFrame(4, [{ op: 'replace', path: '/0/name', value: 'Skipped' }]));
    store.getState().handleTick(diffFrame(5, [{ op: 'replace', path: '/0/name', value: 'Later' }]));
    expect(shownInstance(store.getState())?.name).toBe('A');
    expect(fake.reconnects).toBe(1);
    // A patch that does not fit the list is a miss too.
    store.getState().handleTick({ seq: 6, instances: [view('a', { name: 'Key' })] });
    store.getState().handleTick(diffFrame(7, [{ op: 'replace', path: '/4/name', value: 'x' }]));
    expect(shownInstance(store.getState())?.name).toBe('Key');
    expect(fake.reconnects).toBe(2);
    // No key frame within two seconds: ask again.
    store.getState().handleTick(diffFrame(8, []));
    expect(fake.reconnects).toBe(2);
    vi.advanceTimersByTime(2500);
    store.getState().handleTick(diffFrame(9, []));
    expect(fake.reconnects).toBe(3);
    store.getState().handleTick({ seq: 10, instances: [view('a', { name: 'Back' })] });
    store.getState().handleTick(diffFrame(11, [{ op: 'replace', path: '/0/name', value: 'Synced' }]));
    expect(shownInstance(store.getState())?.name).toBe('Synced');
  });
});

describe('port-error check', () => {
  const broken = (id: string, error: string, port = 161) =>
    view(id, { snmpState: 'Port Error', snmpError: error, boundPort: 0, snmpConfig: { ...view(id).snmpConfig, port } });
  const portToasts = (store: ReturnType<typeof createPageStore>) =>
    store.getState().toasts.filter((t) => t.title.startsWith('Port Error on'));

  it('announces a lasting error once, and again after a recovery', async () => {
    const { store } = await loadedStore([view('a'), view('b')]);
    for (let i = 0; i < 3; i++) store.getState().handleTick({ instances: [view('a'), broken('b', 'bind: address already in use')] });
    expect(portToasts(store).map((t) => [t.title, t.detail])).toEqual([['Port Error on B (UDP 161)', 'bind: address already in use']]);

    store.getState().handleTick({ instances: [view('a'), view('b')] });
    store.getState().handleTick({ instances: [view('a'), broken('b', 'bind: address already in use')] });
    expect(portToasts(store)).toHaveLength(2);

    // A different text on a lasting error is news too.
    store.getState().updateInstance(broken('b', 'bind: permission denied'));
    expect(portToasts(store)).toHaveLength(3);
  });

  it('names the bound port when the configured one is 0', async () => {
    const { store } = await loadedStore([view('a')]);
    store.getState().updateInstance({ ...broken('a', 'x', 0), boundPort: 40123 });
    expect(portToasts(store)[0].title).toBe('Port Error on A (UDP 40123)');
  });
});

describe('instance results', () => {
  it('updateInstance replaces or appends, bumps the OID refresh counter and is ignored before a rack exists', async () => {
    const empty = createPageStore(fakeBridge().bridge);
    empty.getState().updateInstance(view('a'));
    expect([empty.getState().rackState, empty.getState().oidRefreshTick]).toEqual([null, 0]);

    const { store } = await loadedStore([view('a')]);
    const t0 = store.getState().oidRefreshTick;
    store.getState().updateInstance({ ...view('a'), name: 'Renamed' });
    store.getState().updateInstance(view('z'));
    const list = store.getState().rackState!.instances!;
    expect(list.map((v) => [v.id, v.name])).toEqual([
      ['a', 'Renamed'],
      ['z', 'Z'],
    ]);
    expect(store.getState().oidRefreshTick).toBe(t0 + 2);
  });

  it('replaceRack keeps a surviving selection, else takes the rack selection, else the first', async () => {
    const { store } = await loadedStore([view('a'), view('b'), view('c')], 'b');
    store.getState().replaceRack(rack([view('a'), view('b')], 'a'));
    expect(store.getState().selectedInstanceId).toBe('b');
    store.getState().replaceRack(rack([view('a'), view('c')], 'c'));
    expect(store.getState().selectedInstanceId).toBe('c');
    store.getState().replaceRack(rack([view('d'), view('e')], 'gone'));
    expect(store.getState().selectedInstanceId).toBe('d');
    store.getState().replaceRack(rack([], ''));
    expect(store.getState().selectedInstanceId).toBe('');
  });

  it('deleting the selected instance selects what the rack names', async () => {
    const { store, fake } = await loadedStore([view('a'), view('b'), view('c')], 'b');
    fake.handlers.DeleteInstance = () => rack([view('a'), view('c')], 'a');
    await store.getState().deleteInstance('b');
    expect(store.getState().selectedInstanceId).toBe('a');
    expect(store.getState().toasts.at(-1)).toMatchObject({ tone: 'info', title: 'Virtual UPS Deleted' });
  });
});

describe('toasts', () => {
  it('keeps the newest five and dismisses each after 4.8 seconds', () => {
    const store = createPageStore(fakeBridge().bridge);
    for (let i = 1; i <= 6; i++) {
      store.getState().addToast('info', `t${i}`);
      vi.advanceTimersByTime(100);
    }
    expect(store.getState().toasts.map((t) => t.title)).toEqual(['t2', 't3', 't4', 't5', 't6']);
    expect(store.getState().toasts[0].id).toMatch(/^\d+-[0-9a-z]{6}$/);
    vi.advanceTimersByTime(4800 - 600);
    expect(store.getState().toasts.map((t) => t.title)).toEqual(['t2', 't3', 't4', 't5', 't6']);
    vi.advanceTimersByTime(150);
    expect(store.getState().toasts.map((t) => t.title)).toEqual(['t3', 't4', 't5', 't6']);
    vi.advanceTimersByTime(500);
    expect(store.getState().toasts).toEqual([]);
  });

  it.each([
    ['port in use', 'port in use'],
    [new Error('virtual UPS instance not found'), 'virtual UPS instance not found'],
    [{ message: 'from an object' }, 'from an object'],
    [42, '42'],
    [undefined, 'Unexpected error'],
    [null, 'Unexpected error'],
  ])('error message of %o is %j', (err, text) => {
    expect(errorMessage(err)).toBe(text);
  });
});

describe('copy actions', () => {
  it('Copy Target IPs lists explicit addresses, else the first routable IPv4 address, without duplicates', async () => {
    const { store, copied } = await (async () => {
      const specific = (id: string, ip: string, mode = 'specific_ipv4') =>
        view(id, { snmpConfig: { ...view(id).snmpConfig, bindMode: mode, bindIp: ip } });
      const r = await loadedStore([view('a'), specific('b', '127.0.0.2'), view('c'), specific('d', 'fd00::10', 'specific_ipv6')]);
      r.store.setState({
        localAddresses: [
          { interface: 'loopback', ip: '127.0.0.1', isIpv6: false, isLoopback: true },
          { interface: 'wg0', ip: 'fd00::10', isIpv6: true, isLoopback: false },
          { interface: 'eth0', ip: '192.168.7.20', isIpv6: false, isLoopback: false },
        ],
      });
      return { store: r.store, copied: r.fake.copied };
    })();
    await store.getState().copyTargets();
    expect(copied).toEqual(['192.168.7.20, 127.0.0.2, fd00::10']);
    expect(store.getState().toasts.at(-1)).toMatchObject({ tone: 'success', title: 'Copied SNMP Target IP(s)' });
  });
});
