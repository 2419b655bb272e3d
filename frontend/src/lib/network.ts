import type { AgentConfig, FaultConfig, LocalAddress, MQTTConfig } from '../types';
import { portNumber } from './numbers';
import { netSnmpConfQuote, quoteFor, type Shell } from './shellQuote';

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

/** The draft as the program receives it: the port as a number and the instance's live fault settings. */
export function listenerPayload(draft: AgentConfig, faults: FaultConfig | undefined): AgentConfig {
  return {
    ...draft,
    port: portNumber(draft.port),
    trapTargets: draft.trapTargets ?? [],
    faults: faults ?? { ...NO_FAULTS },
  };
}

export const PORT_PROBLEM = 'UDP port must be a whole number from 1 to 65535';

/** What is wrong with a port field's value, or null when it is a port. */
export function portProblem(port: unknown): string | null {
  const text = typeof port === 'number' ? String(port) : typeof port === 'string' ? port.trim() : '';
  if (!/^\d+$/.test(text)) return PORT_PROBLEM;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? null : PORT_PROBLEM;
}

/**
 * What is wrong with a trap receiver's text, or null when the program takes
 * it: host:port, [ipv6]:port, a bare address or DNS name (port 162), with a
 * port from 1 to 65535. Names are resolved by the program when a trap is sent.
 */
export function trapTargetProblem(raw: string): string | null {
  const t = raw.trim();
  if (t === '') return 'Enter a receiver as host:port or [ipv6]:port';
  let host = t;
  let port = '162';
  const bracket = /^\[([^\[\]]+)\](?::(\d*))?$/.exec(t);
  if (bracket) {
    host = bracket[1];
    port = bracket[2] || '162';
    if (!host.includes(':')) return `"${host}" in brackets is not an IPv6 address`;
  } else if (t.split(':').length === 2) {
    [host, port] = t.split(':');
    port ||= '162';
    if (host === '') return 'The receiver needs a host before ":"';
  } else if (t.includes(':')) {
    // A bare IPv6 address (port 162); anything else with several ":" is ambiguous.
    if (!/^[0-9A-Fa-f:.]+$/.test(t)) return 'Write IPv6 receivers as [address]:port';
    return null;
  }
  if (!/^\d+$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
    return `Port "${port}" is not a port from 1 to 65535`;
  }
  if (!bracket && !/^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*\.?$/.test(host)) {
    return `"${host}" is not a host name or IP address`;
  }
  return null;
}

/** The receiver as the program lists it: the port written out (162 when left out). */
export function normalTrapTarget(raw: string): string {
  const t = raw.trim();
  if (/^\[[^\]]+\]$/.test(t) || (!t.includes(':') && t !== '')) return `${t}:162`;
  if (t.endsWith(':') && t.split(':').length === 2) return `${t}162`;
  if (/^\[[^\]]+\]:$/.test(t)) return `${t}162`;
  return t;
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

/**
 * The snmpwalk line for the draft, every value quoted for the shell it is
 * pasted into; passphrases masked unless `reveal`.
 */
export function quickCliCommand(draft: AgentConfig, reveal: boolean, shell: Shell = 'posix'): string {
  const q = quoteFor(shell);
  const target = q(`${cliHost(draft)}:${portNumber(draft.port)}`);
  if (draft.versionMode === 'v3' || draft.versionMode === 'all') {
    const v3 = draft.v3 ?? ({} as AgentConfig['v3']);
    const pass = (p: string | undefined) => q(reveal && p ? p : '***');
    return [
      'snmpwalk -v3 -l',
      q(v3.securityLevel || 'authPriv'),
      '-u',
      q(v3.username || 'upsmon'),
      '-a',
      q(v3.authProtocol || 'SHA256'),
      '-A',
      pass(v3.authPassphrase),
      '-x',
      q(v3.privProtocol || 'AES'),
      '-X',
      pass(v3.privPassphrase),
      target,
      '1.3.6.1.2.1.33',
    ].join(' ');
  }
  return `snmpwalk -v2c -c ${q(draft.readCommunity || 'qorvix')} ${target} 1.3.6.1.2.1.33`;
}

/** snmptrapd's names of the authentication protocols. */
const TRAPD_AUTH: Record<string, string> = { SHA256: 'SHA-256', SHA: 'SHA', MD5: 'MD5' };

/**
 * What a trap receiver needs to accept this instance's traps: the version
 * they go out as, and for SNMPv3 the snmptrapd.conf line creating the user
 * under the instance's engine ID, quoted as that file reads words
 * (passphrases masked unless `reveal`).
 */
export function trapsAsV3(draft: AgentConfig): boolean {
  if (draft.trapVersion) return draft.trapVersion === 'v3';
  return draft.versionMode === 'v3' || draft.versionMode === 'all';
}

export function trapReceiverNeeds(draft: AgentConfig, reveal: boolean): { summary: string; createUser: string | null } {
  const q = netSnmpConfQuote;
  if (!trapsAsV3(draft)) {
    return { summary: `Traps go out as SNMPv2c with the community ${q(draft.readCommunity || 'qorvix')}.`, createUser: null };
  }
  const v3 = draft.v3 ?? ({} as AgentConfig['v3']);
  const level = v3.securityLevel || 'authPriv';
  const user = v3.username || 'upsmon';
  const pass = (p: string | undefined) => q(reveal && p ? p : '***');
  const parts = ['createUser', '-e', `0x${v3.engineIdHex ?? ''}`, q(user)];
  if (level !== 'noAuthNoPriv') parts.push(TRAPD_AUTH[v3.authProtocol || 'SHA256'] ?? v3.authProtocol, pass(v3.authPassphrase));
  if (level === 'authPriv') parts.push(v3.privProtocol || 'AES', pass(v3.privPassphrase));
  return {
    summary: `Traps go out as SNMPv3 ${level} from user ${user} (engine ID 0x${v3.engineIdHex ?? ''}); a plain v2c receiver drops them. snmptrapd.conf needs:`,
    createUser: parts.join(' '),
  };
}

export function isIpv6Target(t: string): boolean {
  return t.startsWith('[') || t.split(':').length - 1 > 1;
}

/** Appends a receiver unless it is blank or already listed; returns null when nothing changes. */
export function addTrapTarget(list: string[] | null, text: string): string[] | null {
  const t = text.trim() === '' ? '' : normalTrapTarget(text);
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
