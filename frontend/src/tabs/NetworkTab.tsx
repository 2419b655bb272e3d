import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  AlertOctagon,
  Cloud,
  Copy,
  Eye,
  EyeOff,
  KeyRound,
  Network,
  Plus,
  RefreshCw,
  Send,
  Terminal,
  Trash2,
  Unplug,
} from 'lucide-react';
import { usePage, actions } from '../state';
import type { AgentConfig, FaultConfig, InstanceView, MQTTConfig } from '../types';
import {
  NO_FAULTS,
  addTrapTarget,
  cloneConfig,
  isIpv6Target,
  isListenerDirty,
  listenerComparisonForm,
  listenerPayload,
  mqttComparisonForm,
  portProblem,
  quickCliCommand,
  trapReceiverNeeds,
  trapsAsV3,
  trapTargetProblem,
  withBindMode,
} from '../lib/network';
import { clientShell } from '../lib/shellQuote';
import { programOnWindows } from '../lib/platform';
import { numOr, roundHalfAway } from '../lib/numbers';
import { DROP_SLIDER, LATENCY_SLIDER, MQTT_INTERVAL_SLIDER } from '../lib/sliders';
import { agentStateTone, textTone, type Tone } from '../lib/tones';
import { SliderCard } from '../components/SliderCard';
import { Button, Chip, Field, IconButton, Section, Switch, cx, inputClass } from '../components/ui';

export const BIND_MODES: { value: string; label: string }[] = [
  { value: 'ipv4_any', label: 'IPv4 Any 0.0.0.0 (udp4)' },
  { value: 'specific_ipv4', label: 'Specific Local IPv4 (udp4)' },
  { value: 'ipv6_any', label: 'IPv6 Any [::] (udp6)' },
  { value: 'dual_stack', label: 'Dual-Stack udp4+udp6 (0.0.0.0 + [::])' },
  { value: 'specific_ipv6', label: 'Specific IPv6 / WireGuard (udp6)' },
];

export const VERSION_MODES: { value: string; label: string }[] = [
  { value: 'v1_v2c', label: 'SNMPv1 & SNMPv2c (Get / GetNext / GetBulk)' },
  { value: 'v2c', label: 'SNMPv2c Only' },
  { value: 'v1', label: 'SNMPv1 Only' },
  { value: 'all', label: 'SNMPv1, SNMPv2c & SNMPv3 USM Concurrent' },
  { value: 'v3', label: 'SNMPv3 USM Only (Strict Zero-Trust)' },
];

const SECURITY_LEVELS = [
  { value: 'authPriv', label: 'authPriv (Encrypted + Authenticated)' },
  { value: 'authNoPriv', label: 'authNoPriv (Authenticated Only)' },
  { value: 'noAuthNoPriv', label: 'noAuthNoPriv' },
];
const AUTH_PROTOCOLS = [
  { value: 'MD5', label: 'MD5' },
  { value: 'SHA', label: 'SHA (HMAC-SHA-1)' },
  { value: 'SHA256', label: 'SHA-256 (HMAC-SHA-256)' },
];
const PRIV_PROTOCOLS = [
  { value: 'DES', label: 'DES (CBC-DES)' },
  { value: 'AES', label: 'AES-128 (CFB-AES-128)' },
];

const PORT_TIP =
  'Tip: Standard UDP port 161 may be occupied by Windows SNMP Service or require elevated privileges. Switch to lab port 1161+ or stop the conflicting service, then click Apply & Restart Listener.';

export function NetworkTab({ view }: { view: InstanceView }) {
  // A new instance starts a fresh draft; remounting keeps drafts of different instances apart.
  return <NetworkPanels key={view.id} view={view} />;
}

/** The listener draft follows the instance's configuration until the user edits it. */
function useListenerDraft(view: InstanceView) {
  const baseKey = listenerComparisonForm(view.snmpConfig);
  const [state, setState] = useState(() => {
    const pending = actions().pendingNetworkDrafts[view.id];
    return { baseKey, draft: pending ? cloneConfig(pending) : cloneConfig(view.snmpConfig) };
  });
  let current = state;
  if (state.baseKey !== baseKey) {
    current = { baseKey, draft: cloneConfig(view.snmpConfig) };
    setState(current);
  }
  const draft = current.draft;
  const dirty = isListenerDirty(draft, view.snmpConfig);
  const faults = view.snmpConfig?.faults;

  useEffect(() => {
    // Only a draft the program would take waits for the next start.
    actions().setPendingDraft(view.id, dirty && portProblem(draft.port) === null ? listenerPayload(draft, faults) : null);
  }, [view.id, dirty, draft, faults]);

  const update = useCallback(
    (fn: (d: AgentConfig) => AgentConfig) => setState((s) => ({ ...s, draft: fn(s.draft) })),
    [],
  );
  return { draft, dirty, update };
}

function NetworkPanels({ view }: { view: InstanceView }) {
  const { draft, dirty, update } = useListenerDraft(view);
  // Stable across ticks so the memoised sections below only follow their own data.
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const apply = useCallback(() => void actions().applyNetworkConfig(view.id, draftRef.current, true), [view.id]);
  // "Show Keys" also shows the passphrases in the listener's test command.
  const [reveal, setReveal] = useState(false);
  const onWindows = usePage((s) => programOnWindows(s.tindelPaths?.baseDir));

  return (
    <div className="flex flex-col gap-4">
      {view.snmpState === 'Port Error' && view.snmpError && (
        <div role="alert" className="flex gap-3 rounded-xl border border-red-500/60 bg-red-500/10 p-4">
          <AlertOctagon size={20} className="mt-0.5 shrink-0 text-red-400" aria-hidden="true" />
          <div className="min-w-0 text-sm">
            <div className="font-bold text-red-300">UDP Socket Port Error on {view.name}</div>
            <div className="mt-1 break-words font-mono text-xs text-red-200">{view.snmpError}</div>
            {onWindows && <div className="mt-2 text-xs text-slate-300">{PORT_TIP}</div>}
          </div>
        </div>
      )}
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        <Listener
          state={view.snmpState}
          boundAddrs={view.boundAddrs}
          draft={draft}
          dirty={dirty}
          update={update}
          apply={apply}
          reveal={reveal}
        />
        <V3Section draft={draft} update={update} apply={apply} reveal={reveal} setReveal={setReveal} />
      </div>
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-3">
        <TrapTargets id={view.id} draft={draft} update={update} reveal={reveal} />
        <Faults id={view.id} faults={view.snmpConfig?.faults} />
        <Mqtt id={view.id} config={view.mqttConfig} state={view.mqttState} error={view.mqttError} />
      </div>
    </div>
  );
}

type Update = (fn: (d: AgentConfig) => AgentConfig) => void;

const Listener = memo(function Listener({
  state,
  boundAddrs,
  draft,
  dirty,
  update,
  apply,
  reveal,
}: {
  state: string;
  boundAddrs: string[] | undefined;
  draft: AgentConfig;
  dirty: boolean;
  update: Update;
  apply: () => void;
  reveal: boolean;
}) {
  const locals = usePage((s) => s.localAddresses);
  const mode = draft.bindMode || 'ipv4_any';
  const specific = mode === 'specific_ipv4' || mode === 'specific_ipv6' || mode === 'specific_ip';
  const wantV6 = mode === 'specific_ipv6' || (mode === 'specific_ip' && (draft.bindIp ?? '').includes(':'));
  const family = locals.filter((a) => a.isIpv6 === wantV6);
  const ip = draft.bindIp ?? '';
  const present = family.some((a) => a.ip === ip);
  const set = (patch: Partial<AgentConfig>) => update((d) => ({ ...d, ...patch }));
  const shell = clientShell();
  const command = quickCliCommand(draft, reveal, shell);
  const badPort = portProblem(draft.port);
  const bound = (boundAddrs ?? []).join(' + ');

  return (
    <Section
      icon={<Network size={15} className="text-blue-400" aria-hidden="true" />}
      title="Network Listener & SNMP Version"
      right={
        <>
          <span className={cx('font-semibold', textTone[agentStateTone(state)])}>{state}</span>
          {bound && <span className="max-w-56 truncate font-mono text-slate-400" title={bound}>{bound}</span>}
        </>
      }
    >
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <Field label="Socket Bind Mode (Explicit udp4 / udp6)" className="md:col-span-2">
          <select className={inputClass} value={mode} onChange={(e) => update((d) => withBindMode(d, e.target.value, locals))}>
            {BIND_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
            {!BIND_MODES.some((m) => m.value === mode) && <option value={mode}>{mode}</option>}
          </select>
        </Field>
        {specific && (
          <div className="flex min-w-0 flex-col gap-1 text-xs text-slate-400 md:col-span-2">
            <div className="flex items-center justify-between">
              <span className="font-medium" id="bind-ip-label">
                Interface IP Address
              </span>
              <button
                type="button"
                className="inline-flex items-center gap-1 rounded text-blue-400 hover:text-blue-300 hover:underline"
                onClick={() => void actions().refreshLocalAddresses()}
              >
                <RefreshCw size={11} aria-hidden="true" />
                Refresh NICs
              </button>
            </div>
            <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
              <select
                aria-labelledby="bind-ip-label"
                className={inputClass}
                value={ip}
                onChange={(e) => set({ bindIp: e.target.value })}
              >
                {!present && <option value={ip}>{ip} (Not present on this host)</option>}
                {family.map((a) => (
                  <option key={a.ip} value={a.ip}>
                    {a.ip} ({a.interface})
                  </option>
                ))}
              </select>
              <input
                aria-label="Interface IP address (free text)"
                className={cx(inputClass, 'font-mono')}
                value={ip}
                placeholder={wantV6 ? 'fd00::10' : '192.168.1.50'}
                onChange={(e) => set({ bindIp: e.target.value })}
              />
            </div>
          </div>
        )}
        <Field label="UDP Port">
          <div className="flex gap-1.5">
            <input
              type="number"
              min={1}
              max={65535}
              aria-invalid={badPort !== null}
              className={cx(inputClass, 'font-mono', badPort !== null && 'border-red-500/70')}
              value={draft.port}
              onChange={(e) => set({ port: e.target.value })}
            />
            <Button size="md" className="px-2 font-mono" onClick={() => set({ port: 161 })}>
              161
            </Button>
            <Button size="md" className="px-2 font-mono" onClick={() => set({ port: 1161 })}>
              1161
            </Button>
          </div>
          {badPort !== null && (
            <span role="alert" data-testid="port-problem" className="text-[11px] text-red-300">
              {badPort}
            </span>
          )}
        </Field>
        <Field label="SNMPv1/v2c Community">
          <input
            className={cx(inputClass, 'font-mono')}
            value={draft.readCommunity ?? ''}
            placeholder="qorvix"
            onChange={(e) => set({ readCommunity: e.target.value })}
          />
        </Field>
        <Field label="SNMPv1/v2c Write Community (empty: no SET)">
          <input
            type={reveal ? 'text' : 'password'}
            autoComplete="off"
            data-testid="write-community"
            className={cx(inputClass, 'font-mono')}
            value={draft.writeCommunity ?? ''}
            onChange={(e) => set({ writeCommunity: e.target.value })}
          />
        </Field>
        <Field label="Accepted SNMP Protocol Versions" className="md:col-span-2">
          <select className={inputClass} value={draft.versionMode} onChange={(e) => set({ versionMode: e.target.value })}>
            {VERSION_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <div className="mt-3 rounded-lg border border-slate-800 bg-slate-950/70 p-2.5">
        <div className="mb-1.5 flex items-center justify-between gap-2">
          <span className="flex items-center gap-1.5 text-xs font-semibold text-slate-300">
            <Terminal size={13} className="text-emerald-400" aria-hidden="true" />
            Quick Test CLI Command (NUT / Net-SNMP)
          </span>
          <Button
            size="sm"
            onClick={() =>
              void actions().copyTextToClipboard('snmpwalk command', quickCliCommand(draft, true, shell), command)
            }
          >
            <Copy size={11} aria-hidden="true" />
            Copy CLI
          </Button>
        </div>
        <code className="block font-mono text-[11px] leading-relaxed text-emerald-300 [overflow-wrap:anywhere]" data-testid="quick-cli">
          {command}
        </code>
      </div>
      <div className="mt-3 flex flex-wrap items-center justify-end gap-2">
        {dirty && (
          <Chip tone="amber" className="whitespace-normal">
            Pending changes • Click Apply &amp; Restart Listener to save
          </Chip>
        )}
        <Button
          variant={dirty ? 'warning' : 'primary'}
          disabled={badPort !== null}
          title={badPort ?? undefined}
          onClick={apply}
        >
          Apply &amp; Restart Listener
        </Button>
      </div>
    </Section>
  );
});

const V3Section = memo(function V3Section({
  draft,
  update,
  apply,
  reveal,
  setReveal,
}: {
  draft: AgentConfig;
  update: Update;
  apply: () => void;
  reveal: boolean;
  setReveal: (fn: (r: boolean) => boolean) => void;
}) {
  const v3 = draft.v3 ?? ({} as AgentConfig['v3']);
  const level = v3.securityLevel || 'authPriv';
  const noAuth = level === 'noAuthNoPriv';
  const privOn = level === 'authPriv';
  const set = (patch: Partial<AgentConfig['v3']>) => update((d) => ({ ...d, v3: { ...d.v3, ...patch } }));
  const engineHex = v3.engineIdHex ?? '';
  const boots = typeof v3.engineBoots === 'number' && v3.engineBoots > 0 ? v3.engineBoots : 1;

  return (
    <Section
      icon={<KeyRound size={15} className="text-blue-400" aria-hidden="true" />}
      title="SNMPv3 USM Security (NUT snmp-ups Compatible)"
      right={
        <Button size="sm" aria-pressed={reveal} onClick={() => setReveal((r) => !r)}>
          {reveal ? <EyeOff size={12} aria-hidden="true" /> : <Eye size={12} aria-hidden="true" />}
          {reveal ? 'Hide Keys' : 'Show Keys'}
        </Button>
      }
    >
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <Field label="Security Level" className="md:col-span-2">
          <select className={inputClass} value={level} onChange={(e) => set({ securityLevel: e.target.value })}>
            {SECURITY_LEVELS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="USM Username" className="md:col-span-2">
          <input
            className={cx(inputClass, 'font-mono')}
            value={v3.username ?? ''}
            placeholder="upsmon"
            onChange={(e) => set({ username: e.target.value })}
          />
        </Field>
        <Field label="Auth Protocol">
          <select
            className={inputClass}
            disabled={noAuth}
            value={v3.authProtocol || 'SHA256'}
            onChange={(e) => set({ authProtocol: e.target.value })}
          >
            {AUTH_PROTOCOLS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Auth Key (≥ 8 chars)">
          <input
            type={reveal ? 'text' : 'password'}
            autoComplete="off"
            className={cx(inputClass, 'font-mono')}
            disabled={noAuth}
            value={v3.authPassphrase ?? ''}
            onChange={(e) => set({ authPassphrase: e.target.value })}
          />
        </Field>
        <Field label="Priv Protocol">
          <select
            className={inputClass}
            disabled={!privOn}
            value={v3.privProtocol || 'AES'}
            onChange={(e) => set({ privProtocol: e.target.value })}
          >
            {PRIV_PROTOCOLS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Priv Key (≥ 8 chars)">
          <input
            type={reveal ? 'text' : 'password'}
            autoComplete="off"
            className={cx(inputClass, 'font-mono')}
            disabled={!privOn}
            value={v3.privPassphrase ?? ''}
            onChange={(e) => set({ privPassphrase: e.target.value })}
          />
        </Field>
        <label className="flex items-center gap-2 text-xs text-slate-300 md:col-span-2">
          <input
            type="checkbox"
            data-testid="v3-write-access"
            checked={v3.writeAccess ?? false}
            onChange={(e) => set({ writeAccess: e.target.checked })}
          />
          SNMPv3 user may write (SET)
        </label>
        <div className="flex min-w-0 flex-col gap-1 text-xs text-slate-400 md:col-span-2">
          <span className="font-medium" id="engine-id-label">
            Authoritative EngineID (RFC 3411 Discovery • Report PDU 0xA8)
          </span>
          <div className="flex gap-1.5">
            <input
              readOnly
              aria-labelledby="engine-id-label"
              className={cx(inputClass, 'font-mono text-slate-300')}
              value={engineHex ? `0x${engineHex}` : '0x8000...'}
            />
            <Button
              size="md"
              onClick={() => void actions().copyTextToClipboard('Authoritative EngineID', engineHex.replace(/^0x/i, ''))}
            >
              <Copy size={12} aria-hidden="true" />
              Copy EngineID
            </Button>
          </div>
        </div>
      </div>
      <div className="mt-3 flex items-center justify-between gap-2">
        <span className="font-mono text-xs text-slate-400">EngineBoots: {boots}</span>
        <Button variant="primary" onClick={apply}>
          Save USM Credentials
        </Button>
      </div>
    </Section>
  );
});

const TrapTargets = memo(function TrapTargets({
  id,
  draft,
  update,
  reveal,
}: {
  id: string;
  draft: AgentConfig;
  update: Update;
  reveal: boolean;
}) {
  const [text, setText] = useState('127.0.0.1:162');
  const [tried, setTried] = useState(false);
  const list = draft.trapTargets ?? [];
  const problem = trapTargetProblem(text);

  const send = (targets: string[]) => {
    const next = { ...draft, trapTargets: targets };
    update(() => next);
    void actions().applyNetworkConfig(id, next, false);
  };
  const add = () => {
    setTried(true);
    if (problem !== null) return;
    const next = addTrapTarget(draft.trapTargets, text);
    if (next) send(next);
  };

  return (
    <Section
      icon={<Send size={15} className="text-amber-400" aria-hidden="true" />}
      title="SNMP Trap Targets (UDP 162)"
      right={
        <Button size="sm" onClick={() => void actions().sendTestTrap(id)}>
          <Send size={12} aria-hidden="true" />
          Send Test Trap
        </Button>
      }
    >
      <p className="mb-2 text-[11px] leading-snug text-slate-400">
        Traps are sent on power transitions and manual alarms. Write IPv4 receivers as host:port and IPv6 receivers as
        [host]:port.
      </p>
      <div className="flex gap-1.5">
        <input
          aria-label="Trap receiver"
          aria-invalid={tried && problem !== null}
          className={cx(inputClass, 'font-mono', tried && problem !== null && 'border-red-500/70')}
          value={text}
          placeholder="127.0.0.1:162 or [::1]:162"
          onChange={(e) => {
            setText(e.target.value);
            setTried(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') add();
          }}
        />
        <Button size="md" variant="primary" onClick={add}>
          <Plus size={13} aria-hidden="true" />
          Add
        </Button>
      </div>
      {tried && problem !== null && (
        <p role="alert" data-testid="trap-target-problem" className="mt-1 text-[11px] text-red-300">
          {problem}
        </p>
      )}
      <label className="mt-2 flex items-center gap-2 text-[11px] text-slate-300">
        Trap version
        <select
          aria-label="Trap version"
          className={cx(inputClass, 'h-7 w-auto py-0 text-xs')}
          value={trapsAsV3(draft) ? 'v3' : 'v2c'}
          onChange={(e) => {
            const next = { ...draft, trapVersion: e.target.value as 'v2c' | 'v3' };
            update(() => next);
            void actions().applyNetworkConfig(id, next, false);
          }}
        >
          <option value="v2c">SNMPv2c (read community)</option>
          <option value="v3">SNMPv3 (USM user)</option>
        </select>
      </label>
      <ReceiverNeeds draft={draft} reveal={reveal} />
      <ul className="mt-2 flex flex-col gap-1">
        {list.length === 0 && (
          <li className="rounded-md border border-dashed border-slate-700 p-2 text-[11px] text-slate-500">
            No Trap receivers configured. Add 127.0.0.1:162 or your NMS / DCIM IP.
          </li>
        )}
        {list.map((t) => (
          <li key={t} className="flex items-center gap-2 rounded-md border border-slate-800 bg-slate-950/50 px-2 py-1">
            <span className="min-w-0 flex-1 truncate font-mono text-xs text-slate-200" title={t}>
              {t}
            </span>
            {isIpv6Target(t) && <Chip tone="blue">IPv6</Chip>}
            <IconButton
              label={`Remove trap receiver ${t}`}
              className="h-6 w-6 hover:text-red-400"
              onClick={() => send(list.filter((x) => x !== t))}
            >
              <Trash2 size={12} aria-hidden="true" />
            </IconButton>
          </li>
        ))}
      </ul>
    </Section>
  );
});

/** What a receiver must be set up with to accept the traps, with snmptrapd's createUser line to copy. */
function ReceiverNeeds({ draft, reveal }: { draft: AgentConfig; reveal: boolean }) {
  const needs = trapReceiverNeeds(draft, reveal);
  return (
    <div className="mt-2 rounded-md border border-slate-800 bg-slate-950/60 p-2 text-[11px] text-slate-400" data-testid="receiver-needs">
      <p>{needs.summary}</p>
      {needs.createUser && (
        <div className="mt-1 flex items-start gap-1.5">
          <code className="min-w-0 flex-1 font-mono text-emerald-300 [overflow-wrap:anywhere]">{needs.createUser}</code>
          <Button
            size="sm"
            onClick={() =>
              void actions().copyTextToClipboard(
                'snmptrapd createUser line',
                trapReceiverNeeds(draft, true).createUser ?? '',
                needs.createUser ?? '',
              )
            }
          >
            <Copy size={11} aria-hidden="true" />
            Copy
          </Button>
        </div>
      )}
    </div>
  );
}

const Faults = memo(function Faults({ id, faults }: { id: string; faults: FaultConfig | undefined }) {
  const cur: FaultConfig = { ...NO_FAULTS, ...(faults ?? {}) };
  const send = (patch: Partial<FaultConfig>) => actions().setFaultConfig(id, { ...cur, ...patch });
  return (
    <Section icon={<Unplug size={15} className="text-red-400" aria-hidden="true" />} title="Network Fault Injection (#14 – #15)">
      <div
        className={cx(
          'mb-3 flex items-center gap-3 rounded-lg border px-3 py-2',
          cur.commLost ? 'border-red-500/60 bg-red-500/10' : 'border-slate-800 bg-slate-950/40',
        )}
      >
        <div className="min-w-0 flex-1">
          <div className={cx('text-[13px] font-semibold', cur.commLost ? 'text-red-300' : 'text-slate-200')}>
            Comm Lost / SNMP Timeout
          </div>
          <div className="text-[11px] text-slate-400">Silently drops incoming UDP requests while keeping socket bound</div>
        </div>
        <Switch
          checked={cur.commLost}
          tone="red"
          label="Comm Lost / SNMP Timeout"
          onChange={(v) => void send({ commLost: v })}
        />
      </div>
      <div className="flex flex-col gap-2">
        <SliderCard
          spec={LATENCY_SLIDER}
          value={roundHalfAway(numOr(cur.latencyMs, 0))}
          onCommit={(v) => send({ latencyMs: v })}
          onReset={() => send({ latencyMs: 0 })}
        />
        <SliderCard
          spec={DROP_SLIDER}
          value={roundHalfAway(numOr(cur.packetDropPct, 0))}
          onCommit={(v) => send({ packetDropPct: v })}
          onReset={() => send({ packetDropPct: 0 })}
        />
      </div>
    </Section>
  );
});

function mqttTone(state: string): Tone {
  if (state === 'Connected') return 'green';
  if (state === 'Error') return 'red';
  return 'grey';
}

const Mqtt = memo(function Mqtt({
  id,
  config,
  state: clientState,
  error,
}: {
  id: string;
  config: MQTTConfig;
  state: string;
  error: string | undefined;
}) {
  const baseKey = mqttComparisonForm(config);
  const [state, setState] = useState(() => ({ baseKey, draft: { ...config } }));
  let current = state;
  if (state.baseKey !== baseKey) {
    current = { baseKey, draft: { ...config } };
    setState(current);
  }
  const draft = current.draft;
  const set = (patch: Partial<MQTTConfig>) => setState((s) => ({ ...s, draft: { ...s.draft, ...patch } }));
  const send = (cfg: MQTTConfig) => void actions().updateMqttConfig(id, cfg);
  const word = clientState || 'Disabled';

  const text = (label: string, key: keyof MQTTConfig, placeholder: string): ReactNode => (
    <Field label={label}>
      <input
        className={cx(inputClass, 'font-mono')}
        value={(draft[key] as string | undefined) ?? ''}
        placeholder={placeholder}
        onChange={(e) => set({ [key]: e.target.value })}
      />
    </Field>
  );

  return (
    <Section
      icon={<Cloud size={15} className="text-emerald-400" aria-hidden="true" />}
      title="Cloud MQTTS Push (mTLS #16)"
      right={<span className={cx('font-semibold', textTone[mqttTone(word)])}>{word}</span>}
    >
      {error && (
        <div className="mb-2 break-words rounded-md bg-red-500/10 px-2 py-1 font-mono text-[11px] text-red-300">
          {error}
        </div>
      )}
      <label className="mb-3 flex cursor-pointer items-center gap-2 text-xs font-medium text-slate-200">
        <input
          type="checkbox"
          className="h-3.5 w-3.5 accent-emerald-500"
          checked={!!draft.enabled}
          onChange={(e) => {
            const next = { ...draft, enabled: e.target.checked };
            set({ enabled: e.target.checked });
            send(next);
          }}
        />
        Enable Direct MQTTS Telemetry (TLS 1.2/1.3)
      </label>
      <div className="grid grid-cols-1 gap-2">
        {text('Broker URL', 'brokerUrl', 'mqtts://broker.corvanecloud.example:8883')}
        {text('Topic Template', 'topicTemplate', 'ups/{instanceId}/telemetry')}
        <div className="grid grid-cols-1 gap-2 sm:grid-cols-3 xl:grid-cols-1 2xl:grid-cols-3">
          {text('CA Cert', 'caCertPath', './state/certs/ca.crt')}
          {text('Client Cert', 'clientCertPath', './state/certs/client.crt')}
          {text('Client Key', 'clientKeyPath', './state/certs/client.key')}
        </div>
        <SliderCard
          spec={MQTT_INTERVAL_SLIDER}
          value={roundHalfAway(numOr(draft.publishIntervalSec, 5))}
          onCommit={(v) => {
            const next = { ...draft, publishIntervalSec: v };
            set({ publishIntervalSec: v });
            send(next);
          }}
          onReset={() => {
            const next = { ...draft, publishIntervalSec: 5 };
            set({ publishIntervalSec: 5 });
            send(next);
          }}
        />
        <div className="flex items-center justify-between gap-2">
          <label className="flex cursor-pointer items-center gap-2 text-xs text-slate-300">
            <input
              type="checkbox"
              className="h-3.5 w-3.5 accent-amber-400"
              checked={!!draft.insecureSkipVerify}
              onChange={(e) => set({ insecureSkipVerify: e.target.checked })}
            />
            Allow Lab Self-Signed Cert
          </label>
          <Button variant="primary" onClick={() => send(draft)}>
            Apply MQTTS
          </Button>
        </div>
      </div>
    </Section>
  );
});
