import type { InspectorEvent, InstanceView } from '../types';
import { shownPort } from './instance';

export const INSPECTOR_EMPTY_TEXT =
  'Listening for SNMPv1 / v2c / v3 requests, Outbound Traps, Playbook steps, and MQTTS frames (250 ms real-time stream)...';

/** Badge classes per upper-cased category; anything unknown is grey. */
const CATEGORY_BADGE: Record<string, string> = {
  SNMP: 'bg-blue-500/15 text-blue-300 ring-blue-500/40',
  TRAP: 'bg-amber-500/15 text-amber-300 ring-amber-500/40',
  MQTTS: 'bg-emerald-500/15 text-emerald-300 ring-emerald-500/40',
  DROP: 'bg-red-500/15 text-red-300 ring-red-500/40',
  PLAYBOOK: 'bg-violet-500/15 text-violet-300 ring-violet-500/40',
  MIB: 'bg-cyan-500/15 text-cyan-300 ring-cyan-500/40',
};
const GREY_BADGE = 'bg-slate-500/15 text-slate-300 ring-slate-500/40';

export function categoryBadgeClass(category: string | undefined): string {
  return CATEGORY_BADGE[(category ?? '').toUpperCase()] ?? GREY_BADGE;
}

/** The events shown: all of them, or those of the chosen instance. */
export function filterEvents(events: InspectorEvent[], instanceId: string): InspectorEvent[] {
  return instanceId ? events.filter((e) => e.instanceId === instanceId) : events;
}

export function instanceFilterLabel(v: InstanceView): string {
  return `${v.name} (:${shownPort(v)})`;
}
