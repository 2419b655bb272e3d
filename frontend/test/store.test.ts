import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore, errorMessage, shownInstance } from '../src/store';
import type { InspectorEvent } from '../src/types';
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

  it('a failing call ends the load with one error toast, and ticks then never create a rack', async () => {
    const handlers = firstLoadHandlers(rack([view('a')]));
    handlers.GetTindelPaths = () => {
      throw new Error('backend unreachable');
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

  it('appends events up to 500 unless the inspector is paused; paused events are lost', async () => {
    const { store } = await loadedStore();
    store.getState().handleTick({ events: Array.from({ length: 499 }, (_, i) => event(i + 1)) });
    store.getState().handleTick({ events: [event(500), event(501)] });
    let ev = store.getState().inspectorEvents;
    expect([ev.length, ev[0].id, ev[499].id]).toEqual([500, 2, 501]);

    store.getState().setInspectorPaused(true);
    store.getState().handleTick({ events: [event(502)] });
    store.getState().setInspectorPaused(false);
    store.getState().handleTick({ events: [event(503)] });
    ev = store.getState().inspectorEvents;
    expect(ev.map((e) => e.id).slice(-2)).toEqual([501, 503]);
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
