import { Terminal } from 'lucide-react';
import { usePage } from '../state';

/** Height the toast stack keeps clear of at the bottom of the window. */
export const INSPECTOR_BAR_HEIGHT = '2.5rem';

/** Live packet log docked under every tab. */
export function PacketInspector() {
  const count = usePage((s) => s.inspectorEvents.length);
  return (
    <section
      aria-label="Live Packet Inspector"
      className="flex h-10 shrink-0 items-center gap-2 border-t border-slate-800 bg-slate-950 px-4 text-xs text-slate-300"
    >
      <Terminal size={14} className="text-emerald-400" aria-hidden="true" />
      <span className="font-semibold">Live Packet Inspector (SNMP GET/Walk, Traps &amp; MQTTS)</span>
      <span className="rounded-full bg-slate-800 px-2 py-0.5 font-mono text-[10px] text-slate-400">{count} / 500</span>
    </section>
  );
}
