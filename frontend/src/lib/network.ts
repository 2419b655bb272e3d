import type { AgentConfig, FaultConfig, LocalAddress, MQTTConfig } from '../types';
import { portNumber } from './numbers';

const s = (x: unknown): string => (typeof x === 'string' ? x : '');

/** What decides whether the listener draft differs from the instance's configuration. */
export function listenerComparisonForm(c: AgentConfig | null | undefined): string {
  const v3 = c?.v3;
  return JSON.stringify({
    bindMode: s(c?.bindMode),
    bindIp: s(c?.bindIp),
    port: portNumber(c?.port),
    versionMode: s(c?.versionMode),
    readCommunity: s(c?.readCommunity),
    writeCommunity: s(c?.writeCommunity),
    v3: {
      securityLevel: s(v3?.securityLevel),
      username: s(v3?.username),
      authProtocol: s(v3?.authProtocol),
      authPassphrase: s(v3?.authPassphrase),
      privProtocol: s(v3?.privProtocol),
      privPassphrase: s(v3?.privPassphrase),
      engineIdHex: s(v3?.engineIdHex),
      writeAccess: v3?.writeAccess === true,
    },
    trapTargets: (c?.trapTargets ?? []).map(s),
  });
}

export function isListenerDirty(draft: AgentConfig, current: AgentConfig | null | undefined): boolean {
  return listenerComparisonForm(draft) !== listenerComparisonForm(current);
}

export const NO_FAULTS: FaultConfig = { commLost: false, latencyMs: 0, packetDropPct: 0 };

/** The draft as the program receives it: a usable port and the instance's live fault settings. */
export function listenerPayload(
  draft: AgentConfig,
  faults: FaultConfig | undefined,
  defaultPort: boolean,
): AgentConfig {
  const port = portNumber(draft.port);
  return {
    ...draft,
    port: defaultPort && port === 0 ? 1161 : port,
    trapTargets: draft.trapTargets ?? [],
    faults: faults ?? { ...NO_FAULTS },
  };
}

/** Deep copy so edits of the draft never reach the stored view. */
export function cloneConfig(c: AgentConfig): AgentConfig {
  return {
    ...c,
    v3: { ...c.v3 },
    trapTargets: c.trapTargets ? [...c.trapTargets] : null,
    faults: c.faults ? { ...c.faults } : undefined,
  };
}

export function withBindMode(draft: AgentConfig, mode: string, locals: LocalAddress[]): AgentConfig {
  const next = { ...draft, bindMode: mode };
  const ip = draft.bindIp ?? '';
  if (mode === 'specific_ipv4' && (ip === '' || ip.includes(':'))) {
    next.bindIp = locals.find((a) => !a.isIpv6)?.ip ?? '127.0.0.1';
  } else if (mode === 'specific_ipv6' && (ip === '' || !ip.includes(':'))) {
    next.bindIp = locals.find((a) => a.isIpv6)?.ip ?? '::1';
  }
  return next;
}

export function cliHost(draft: AgentConfig): string {
  const ip = draft.bindIp ?? '';
  switch (draft.bindMode) {
    case 'specific_ipv4':
      return ip || '127.0.0.1';
    case 'specific_ipv6':
      return `[${(ip || '::1').replace(/^\[/, '').replace(/\]$/, '')}]`;
    case 'ipv6_any':
      return '[::1]';
    case 'specific_ip': {
      const h = ip || '127.0.0.1';
      return h.includes(':') && !h.startsWith('[') ? `[${h}]` : h;
    }
    default:
      return '127.0.0.1';
  }
}

/** The snmpwalk line for the draft; passphrases masked unless `reveal`. */
export function quickCliCommand(draft: AgentConfig, reveal: boolean): string {
  const target = `${cliHost(draft)}:${portNumber(draft.port)}`;
  if (draft.versionMode === 'v3' || draft.versionMode === 'all') {
    const v3 = draft.v3 ?? ({} as AgentConfig['v3']);
    const pass = (p: string | undefined) => (reveal && p ? p : '***');
    return [
      'snmpwalk -v3 -l',
      v3.securityLevel || 'authPriv',
      '-u',
      v3.username || 'upsmon',
      '-a',
      v3.authProtocol || 'SHA256',
      '-A',
      `"${pass(v3.authPassphrase)}"`,
      '-x',
      v3.privProtocol || 'AES',
      '-X',
      `"${pass(v3.privPassphrase)}"`,
      target,
      '1.3.6.1.2.1.33',
    ].join(' ');
  }
  return `snmpwalk -v2c -c ${draft.readCommunity || 'qorvix'} ${target} 1.3.6.1.2.1.33`;
}

export function isIpv6Target(t: string): boolean {
  return t.startsWith('[') || t.split(':').length - 1 > 1;
}

/** Appends a receiver unless it is blank or already listed; returns null when nothing changes. */
export function addTrapTarget(list: string[] | null, text: string): string[] | null {
  const t = text.trim();
  const cur = list ?? [];
  if (t === '' || cur.includes(t)) return null;
  return [...cur, t];
}

export function mqttComparisonForm(c: MQTTConfig | null | undefined): string {
  return JSON.stringify({
    enabled: !!c?.enabled,
    brokerUrl: s(c?.brokerUrl),
    clientId: s(c?.clientId),
    username: s(c?.username),
    password: s(c?.password),
    topicTemplate: s(c?.topicTemplate),
    caCertPath: s(c?.caCertPath),
    clientCertPath: s(c?.clientCertPath),
    clientKeyPath: s(c?.clientKeyPath),
    insecureSkipVerify: !!c?.insecureSkipVerify,
    publishIntervalSec: typeof c?.publishIntervalSec === 'number' ? c.publishIntervalSec : 5,
  });
}
