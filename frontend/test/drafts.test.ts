import { describe, expect, it, vi } from 'vitest';
import { createPageStore } from '../src/store';
import {
  addTrapTarget,
  isIpv6Target,
  isListenerDirty,
  listenerPayload,
  normalTrapTarget,
  PORT_PROBLEM,
  portProblem,
  quickCliCommand,
  trapReceiverNeeds,
  trapTargetProblem,
  withBindMode,
} from '../src/lib/network';
import { agentConfig, fakeBridge, firstLoadHandlers, rack, view } from './fakes';

vi.useFakeTimers();

async function storeWith(handlers: Record<string, (...a: any[]) => unknown>) {
  const fake = fakeBridge({ ...firstLoadHandlers(rack([view('a'), view('b', { snmpState: 'Stopped' })])), ...handlers });
  const store = createPageStore(fake.bridge);
  await store.getState().loadInitial();
  fake.calls.length = 0;
  return { store, fake };
}

describe('listener draft', () => {
  it('is dirty only when a compared field differs; missing texts count as empty', () => {
    const base = agentConfig('a');
    expect(isListenerDirty({ ...base, port: '1161' }, base)).toBe(false);
    expect(isListenerDirty({ ...base, trapTargets: [] }, { ...base, trapTargets: null })).toBe(false);
    expect(isListenerDirty({ ...base, faults: { commLost: true, latencyMs: 0, packetDropPct: 0 } }, base)).toBe(false);
    expect(isListenerDirty({ ...base, port: 1170 }, base)).toBe(true);
    expect(isListenerDirty({ ...base, v3: { ...base.v3, privPassphrase: 'other-secret' } }, base)).toBe(true);
    expect(isListenerDirty({ ...base, trapTargets: ['127.0.0.1:162'] }, base)).toBe(true);
  });

  it('is sent with the port as typed and the live fault settings', () => {
    const faults = { commLost: true, latencyMs: 100, packetDropPct: 5 };
    const draft = { ...agentConfig('a'), port: '1170', faults: undefined };
    expect(listenerPayload(draft, faults)).toMatchObject({ port: 1170, faults });
    expect(listenerPayload({ ...draft, port: '' }, undefined).faults).toEqual({ commLost: false, latencyMs: 0, packetDropPct: 0 });
    // Never a silent 1161: what cannot be a port reaches the program as 0, which it refuses.
    expect(listenerPayload({ ...draft, port: '' }, faults).port).toBe(0);
  });

  it.each([
    ['1161', null],
    [1, null],
    [65535, null],
    [' 162 ', null],
    ['0', PORT_PROBLEM],
    ['', PORT_PROBLEM],
    ['-5', PORT_PROBLEM],
    ['70000', PORT_PROBLEM],
    ['1161.5', PORT_PROBLEM],
    ['1e3', PORT_PROBLEM],
    [undefined, PORT_PROBLEM],
  ])('port %j is refused with %j', (port, problem) => {
    expect(portProblem(port)).toBe(problem);
  });

  it.each([
    ['127.0.0.1:162', null, '127.0.0.1:162'],
    ['127.0.0.1', null, '127.0.0.1:162'],
    ['127.0.0.1:', null, '127.0.0.1:162'],
    ['[::1]:1162', null, '[::1]:1162'],
    ['[::1]', null, '[::1]:162'],
    ['fe80::1', null, 'fe80::1'],
    ['nms.lab.example', null, 'nms.lab.example:162'],
    ['foo', null, 'foo:162'],
    ['127.0.0.1:99999', 'Port "99999" is not a port from 1 to 65535', ''],
    ['127.0.0.1:0', 'Port "0" is not a port from 1 to 65535', ''],
    ['127.0.0.1:x', 'Port "x" is not a port from 1 to 65535', ''],
    [':162', 'The receiver needs a host before ":"', ''],
    ['', 'Enter a receiver as host:port or [ipv6]:port', ''],
    ['bad host:162', '"bad host" is not a host name or IP address', ''],
    ['$(reboot)', '"$(reboot)" is not a host name or IP address', ''],
    ['[lab]:162', '"lab" in brackets is not an IPv6 address', ''],
    ['bad:host:name', 'Write IPv6 receivers as [address]:port', ''],
  ])('trap receiver %j: problem %j, listed as %j', (text, problem, listed) => {
    expect(trapTargetProblem(text)).toBe(problem);
    if (problem === null) expect(normalTrapTarget(text)).toBe(listed);
  });

  it('fills a matching local address when switching to a specific bind mode', () => {
    const locals = [
      { interface: 'eth0', ip: '10.0.0.5', isIpv6: false, isLoopback: false },
      { interface: 'wg0', ip: 'fd00::10', isIpv6: true, isLoopback: false },
    ];
    const d = agentConfig('a', { bindIp: '' });
    expect(withBindMode(d, 'specific_ipv4', locals).bindIp).toBe('10.0.0.5');
    expect(withBindMode({ ...d, bindIp: '::1' }, 'specific_ipv4', []).bindIp).toBe('127.0.0.1');
    expect(withBindMode({ ...d, bindIp: '127.0.0.1' }, 'specific_ipv6', locals).bindIp).toBe('fd00::10');
    expect(withBindMode({ ...d, bindIp: '127.0.0.1' }, 'specific_ipv6', []).bindIp).toBe('::1');
    expect(withBindMode({ ...d, bindIp: '192.168.1.50' }, 'specific_ipv4', locals).bindIp).toBe('192.168.1.50');
  });

  it('builds the quick test command with hidden or shown passphrases', () => {
    const v3 = agentConfig('a', { versionMode: 'v3', bindMode: 'specific_ipv6', bindIp: '[fd00::10]', port: 1162 });
    expect(quickCliCommand(v3, false)).toBe(
      "snmpwalk -v3 -l authPriv -u upsmon -a SHA256 -A '***' -x AES -X '***' '[fd00::10]:1162' 1.3.6.1.2.1.33",
    );
    expect(quickCliCommand(v3, true)).toContain("-A 'GlimTorq60817?' -x AES -X VendKops39052%");
    expect(quickCliCommand(v3, true, 'powershell')).toContain("-A 'GlimTorq60817?' -x AES -X 'VendKops39052%'");
    const empty = { ...v3, v3: { ...v3.v3, securityLevel: '', username: '', authProtocol: '', privProtocol: '', authPassphrase: '' } };
    expect(quickCliCommand(empty, true)).toMatch(/^snmpwalk -v3 -l authPriv -u upsmon -a SHA256 -A '\*\*\*' -x AES /);
    expect(quickCliCommand(agentConfig('a', { versionMode: 'v1_v2c', readCommunity: '' }), false)).toBe(
      'snmpwalk -v2c -c qorvix 127.0.0.1:1161 1.3.6.1.2.1.33',
    );
    expect(quickCliCommand(agentConfig('a', { versionMode: 'v2c', bindMode: 'specific_ip', bindIp: 'fe80::1' }), false)).toContain(
      " '[fe80::1]:1161' ",
    );
    expect(quickCliCommand(agentConfig('a', { versionMode: 'v2c', bindMode: 'ipv6_any' }), false)).toContain(" '[::1]:1161' ");
  });

  it('adds trap receivers once and badges IPv6 ones', () => {
    expect(addTrapTarget(null, ' 127.0.0.1:162 ')).toEqual(['127.0.0.1:162']);
    expect(addTrapTarget(['127.0.0.1:162'], '127.0.0.1:162')).toBeNull();
    expect(addTrapTarget([], '   ')).toBeNull();
    expect(['[::1]:162', 'fe80::1:162', '10.0.0.5:162'].map(isIpv6Target)).toEqual([true, true, false]);
  });
});

describe('pending drafts reach the program before a start', () => {
  const draft = listenerPayload(agentConfig('b', { port: 1170 }), undefined);

  it('Start sends the pending draft, removes it, then starts', async () => {
    const { store, fake } = await storeWith({
      UpdateNetworkConfig: (_id, cfg) => view('b', { snmpState: 'Stopped', snmpConfig: cfg }),
      StartInstance: () => view('b', { snmpConfig: draft }),
    });
    store.getState().setPendingDraft('b', draft);
    await store.getState().startInstance('b');
    expect(fake.calls.map((c) => [c.op, c.args[0]])).toEqual([
      ['UpdateNetworkConfig', 'b'],
      ['StartInstance', 'b'],
    ]);
    expect(fake.calls[0].args[1]).toMatchObject({ port: 1170 });
    expect(store.getState().pendingNetworkDrafts).toEqual({});
    expect(store.getState().rackState!.instances!.find((v) => v.id === 'b')!.snmpState).toBe('Running');
  });

  it('Start All applies every draft first; a failure reloads the rack and reports it', async () => {
    const { store, fake } = await storeWith({
      UpdateNetworkConfig: (id, cfg) => view(id, { snmpConfig: cfg }),
      StartAllInstances: () => {
        throw new Error('boom');
      },
    });
    store.getState().setPendingDraft('a', listenerPayload(agentConfig('a', { port: 1180 }), undefined));
    store.getState().setPendingDraft('b', draft);
    await store.getState().startAll();
    expect(fake.ops()).toEqual(['UpdateNetworkConfig', 'UpdateNetworkConfig', 'StartAllInstances', 'GetRackState']);
    expect(store.getState().toasts.at(-1)).toMatchObject({ tone: 'error', title: 'Start All Failed', detail: 'boom' });
  });

  it('Apply starts a stopped agent and reports where it runs; a port error gives no success toast', async () => {
    const { store, fake } = await storeWith({
      UpdateNetworkConfig: (_id, cfg) => view('b', { snmpState: 'Stopped', snmpConfig: cfg }),
      StartInstance: () => view('b', { snmpConfig: draft }),
    });
    expect(await store.getState().applyNetworkConfig('b', { ...draft, port: '1170' }, true)).toBe(true);
    expect(fake.calls[0].args[1]).toMatchObject({ port: 1170 });
    expect(fake.ops()).toEqual(['UpdateNetworkConfig', 'StartInstance']);
    expect(store.getState().toasts.at(-1)).toMatchObject({
      tone: 'success',
      title: 'Listener Applied & Running on B',
      detail: 'UDP :1170 • Version: all (Running)',
    });

    fake.handlers.UpdateNetworkConfig = (_id, cfg) =>
      view('b', { snmpState: 'Port Error', snmpError: 'bind: address already in use', snmpConfig: cfg });
    const before = store.getState().toasts.filter((t) => t.tone === 'success').length;
    await store.getState().applyNetworkConfig('b', draft, true);
    expect(store.getState().toasts.filter((t) => t.tone === 'success')).toHaveLength(before);
    expect(store.getState().toasts.at(-1)!.title).toBe('Port Error on B (UDP 1170)');
  });

  it.each([
    ['bind: address already in use', 'Port Error on B (UDP 1170)'],
    ['bind udp4 10.9.9.9:1170: cannot assign requested address', 'Address Error on B (10.9.9.9)'],
  ])('a refused apply that leaves "%s" gives one toast: %s', async (error, title) => {
    const failed = view('b', { snmpState: 'Port Error', snmpError: error, snmpConfig: { ...draft, bindIp: '10.9.9.9' } });
    const { store } = await storeWith({
      UpdateNetworkConfig: () => {
        throw new Error(error);
      },
      GetRackState: () => rack([view('a'), failed]),
    });
    store.setState({ toasts: [] });
    await store.getState().applyNetworkConfig('b', draft, true);
    expect(store.getState().toasts.map((t) => [t.tone, t.title, t.detail])).toEqual([['error', title, error]]);
  });

  it('a trap-receiver change is saved without starting a stopped agent', async () => {
    const { store, fake } = await storeWith({
      UpdateNetworkConfig: (_id, cfg) => view('b', { snmpState: 'Stopped', snmpConfig: cfg }),
    });
    await store.getState().applyNetworkConfig('b', { ...draft, trapTargets: ['[::1]:162'] }, false);
    expect(fake.ops()).toEqual(['UpdateNetworkConfig']);
    expect(store.getState().toasts.at(-1)!.title).toBe('Configuration Saved on B');
  });

  it.each([
    ['Apply & Restart Listener', listenerPayload(agentConfig('b', { port: 1170 }), undefined), true],
    ['a trap-receiver add', listenerPayload(agentConfig('b', { trapTargets: ['10.0.0.9:162'] }), undefined), false],
    ['a trap-receiver removal', listenerPayload(agentConfig('b', { trapTargets: [] }), undefined), false],
  ] as const)('a failed %s keeps the draft pending, so a later Start sends it', async (_what, sent, start) => {
    const stored = view('b', { snmpState: 'Stopped', snmpConfig: agentConfig('b', { trapTargets: ['10.0.0.8:162'] }) });
    const { store, fake } = await storeWith({
      GetRackState: () => rack([view('a'), stored]),
      UpdateNetworkConfig: () => {
        throw new Error('bind: permission denied');
      },
    });
    store.getState().setPendingDraft('b', listenerPayload(sent, stored.snmpConfig.faults));
    expect(await store.getState().applyNetworkConfig('b', sent, start)).toBe(false);
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: 'Network Listener Update Failed' });
    expect(store.getState().pendingNetworkDrafts).toEqual({ b: listenerPayload(sent, stored.snmpConfig.faults) });

    // A start refused with the draft keeps it too.
    await store.getState().startInstance('b');
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: 'Start Listener Failed' });
    expect(store.getState().pendingNetworkDrafts).toEqual({ b: listenerPayload(sent, stored.snmpConfig.faults) });

    fake.calls.length = 0;
    fake.handlers.UpdateNetworkConfig = (_id, cfg) => view('b', { snmpState: 'Stopped', snmpConfig: cfg });
    fake.handlers.StartInstance = () => view('b');
    await store.getState().startInstance('b');
    expect(fake.ops()).toEqual(['UpdateNetworkConfig', 'StartInstance']);
    expect(fake.calls[0].args[1]).toEqual(listenerPayload(sent, stored.snmpConfig.faults));
  });
});

describe('what a trap receiver needs', () => {
  it('names the version, and for SNMPv3 the createUser line with the engine ID, masked until shown', () => {
    const v3 = agentConfig('a', { versionMode: 'all' });
    v3.v3 = { ...v3.v3, engineIdHex: '8000EA5F03AABB', username: 'upsmon', authProtocol: 'SHA256', privProtocol: 'AES' };
    expect(trapReceiverNeeds(v3, false).createUser).toBe('createUser -e 0x8000EA5F03AABB upsmon SHA-256 "***" AES "***"');
    expect(trapReceiverNeeds(v3, true).createUser).toBe('createUser -e 0x8000EA5F03AABB upsmon SHA-256 "GlimTorq60817?" AES VendKops39052%');
    const authOnly = { ...v3, v3: { ...v3.v3, securityLevel: 'authNoPriv', authProtocol: 'MD5', authPassphrase: 'say "hi" \\o/' } };
    expect(trapReceiverNeeds(authOnly, true).createUser).toBe('createUser -e 0x8000EA5F03AABB upsmon MD5 "say \\"hi\\" \\\\o/"');
    const v2c = trapReceiverNeeds(agentConfig('a', { versionMode: 'v1_v2c', readCommunity: 'lab ro' }), false);
    expect(v2c).toEqual({ summary: 'Traps go out as SNMPv2c with the community "lab ro".', createUser: null });
  });
});
