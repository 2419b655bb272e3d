import type { InstanceView, LocalAddress } from '../types';
import { portNumber } from './numbers';

/** The configured UDP port, or the bound one when the system picked it. */
export function shownPort(v: InstanceView): number {
  const configured = portNumber(v.snmpConfig?.port);
  return configured > 0 ? configured : v.boundPort ?? 0;
}

// Bind failures that are about the address, not the port.
const ADDRESS_ERROR = /assign requested address|address not available|invalid (ip|address)|not a valid|no such (device|address)/i;

/** The title of a listener's bind error: an address problem is not called a port error. */
export function listenerErrorTitle(v: InstanceView): string {
  if (ADDRESS_ERROR.test(v.snmpError ?? '')) {
    return `Address Error on ${v.name} (${v.snmpConfig?.bindIp || 'unknown address'})`;
  }
  return `Port Error on ${v.name} (UDP ${shownPort(v)})`;
}

export function endpointText(v: InstanceView): string {
  const mode = v.snmpConfig?.bindMode;
  if (mode === 'specific_ipv4' || mode === 'specific_ip') {
    return `${v.snmpConfig.bindIp}:${portNumber(v.snmpConfig.port)}`;
  }
  return `UDP :${shownPort(v)}`;
}

/** "Assigned ..." detail of the add and clone toasts. */
export function assignedText(v: InstanceView): string {
  if (v.snmpConfig?.bindMode === 'specific_ipv4') {
    return `Assigned ${v.snmpConfig.bindIp}:${portNumber(v.snmpConfig.port)}`;
  }
  return `Assigned UDP port ${portNumber(v.snmpConfig?.port)}`;
}

export function activeAlarms(v: InstanceView | undefined | null): string[] {
  return v?.snapshot?.activeAlarms ?? [];
}

/** Targets for an NMS: explicit bind addresses, otherwise the host's first routable IPv4 address. */
export function copyTargetIps(instances: InstanceView[], locals: LocalAddress[]): string {
  const hostIp = locals.find((a) => !a.isIpv6 && !a.isLoopback)?.ip ?? '127.0.0.1';
  const list: string[] = [];
  for (const v of instances) {
    const mode = v.snmpConfig?.bindMode;
    const ip =
      mode === 'specific_ipv4' || mode === 'specific_ipv6' || mode === 'specific_ip'
        ? v.snmpConfig.bindIp || '127.0.0.1'
        : hostIp;
    if (!list.includes(ip)) list.push(ip);
  }
  return list.length ? list.join(', ') : '127.0.0.1';
}

export function fleetIps(instances: InstanceView[]): string {
  return instances.map((v) => v.snmpConfig?.bindIp || '127.0.0.1').join(', ');
}
