import { Play, Square } from 'lucide-react';
import { usePage, actions } from '../state';
import { shownInstance, type Tab } from '../store';
import { mibShortLabel } from '../lib/mibLabel';
import { shownPort } from '../lib/instance';
import { agentStateTone } from '../lib/tones';
import { Button, Chip, cx } from './ui';

export const TABS: { tab: Tab; label: string }[] = [
  { tab: 1, label: '1. Simulation & Alarms' },
  { tab: 2, label: '2. Network, SNMPv3, IPv6 & MQTTS' },
  { tab: 3, label: '3. MIB Container & Live OID Table' },
];

export function TabBar() {
  const active = usePage((s) => s.activeTab);
  return (
    <div className="flex min-h-11 shrink-0 flex-wrap items-center justify-between gap-2 border-b border-slate-800 bg-slate-950/60 px-4 py-1.5">
      <div role="tablist" aria-label="Instance panels" className="flex min-w-0 flex-wrap gap-1">
        {TABS.map(({ tab, label }) => (
          <button
            key={tab}
            type="button"
            role="tab"
            id={`tab-${tab}`}
            aria-selected={active === tab}
            aria-controls="tab-panel"
            onClick={() => actions().setActiveTab(tab)}
            className={cx(
              'whitespace-nowrap rounded-md px-3 py-1.5 text-xs font-semibold transition-colors',
              active === tab
                ? 'bg-blue-600 text-white shadow shadow-blue-900/50'
                : 'text-slate-400 hover:bg-slate-800 hover:text-slate-200',
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <InstanceStrip />
    </div>
  );
}

function InstanceStrip() {
  const view = usePage(shownInstance);
  if (!view) return null;
  const running = view.snmpState === 'Running';
  return (
    <div className="flex min-w-0 items-center gap-2" aria-label="Shown instance">
      <span className="truncate text-sm font-bold text-slate-100" title={view.name}>
        {view.name}
      </span>
      <Chip tone="blue">
        {mibShortLabel(view.mibModule)} • {view.phases === 3 ? 3 : 1}P
      </Chip>
      {view.missingMibModule && (
        <Chip tone="amber" title={`${view.missingMibModule} is not in the MIB catalogue; ${view.mibModule} is served until a refresh finds it`}>
          {view.missingMibModule} missing
        </Chip>
      )}
      <Chip tone={agentStateTone(view.snmpState)}>
        UDP :{shownPort(view)} • {view.snmpState}
      </Chip>
      {running ? (
        <Button size="sm" variant="danger" onClick={() => void actions().stopInstance(view.id)}>
          <Square size={11} aria-hidden="true" />
          Stop
        </Button>
      ) : (
        <Button size="sm" variant="success" onClick={() => void actions().startInstance(view.id)}>
          <Play size={11} aria-hidden="true" />
          Start
        </Button>
      )}
    </div>
  );
}
