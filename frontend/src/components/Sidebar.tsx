import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { usePage, actions } from '../state';
import { MAX_INSTANCES, instancesOf } from '../store';
import { InstanceCard } from './InstanceCard';
import { AddInstanceDialog } from './AddInstanceDialog';
import { Dialog } from './Dialog';
import { Button } from './ui';

export function Sidebar() {
  const ids = usePage(useShallow((s) => instancesOf(s.rackState).map((v) => v.id)));
  const full = ids.length >= MAX_INSTANCES;
  const canDelete = ids.length > 1;
  const [dialog, setDialog] = useState<'add' | 'fleet' | null>(null);

  return (
    <aside className="flex w-72 shrink-0 flex-col border-r border-slate-800 bg-slate-950" aria-label="Virtual UPS rack">
      <div className="flex items-center justify-between px-3 pb-2 pt-3">
        <h2 className="text-[11px] font-bold tracking-[0.14em] text-slate-400">VIRTUAL UPS RACK</h2>
        <span className="rounded bg-slate-800 px-1.5 py-0.5 font-mono text-[11px] text-slate-300">
          {ids.length} / {MAX_INSTANCES}
        </span>
      </div>
      <ul className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 pb-3">
        {ids.map((id) => (
          <InstanceCard key={id} id={id} canDelete={canDelete} />
        ))}
      </ul>
      <div className="flex flex-col gap-2 border-t border-slate-800 p-3">
        <div className="grid grid-cols-2 gap-2">
          <Button
            size="sm"
            className="min-w-0 px-1 text-[11px]"
            title="Assign 127.0.0.1:161 .. 127.0.0.N:161 to all active UPS units and copy IPs for CorvaneAgent"
            onClick={() => setDialog('fleet')}
          >
            <span className="truncate">127.0.0.X:161 Fleet</span>
          </Button>
          <Button
            size="sm"
            className="min-w-0 px-1 text-[11px]"
            title="Copy active SNMP Target IP list to paste into CorvaneAgent Settings"
            onClick={() => void actions().copyTargets()}
          >
            <span className="truncate">Copy Target IPs</span>
          </Button>
        </div>
        <Button variant="primary" disabled={full} onClick={() => setDialog('add')}>
          + Add Virtual UPS (up to 32)
        </Button>
      </div>
      {dialog === 'add' && <AddInstanceDialog onClose={() => setDialog(null)} />}
      {dialog === 'fleet' && (
        <Dialog
          title="Move the rack to 127.0.0.X:161?"
          confirmLabel={`Move ${ids.length} instance(s)`}
          confirmVariant="warning"
          onConfirm={() => {
            setDialog(null);
            void actions().bindFleet();
          }}
          onCancel={() => setDialog(null)}
        >
          <p>
            Every instance moves to its own loopback address on port 161 (instance N on 127.0.0.N) and is restarted there.
            Their current addresses and ports are replaced; managers polling them there stop getting answers.
          </p>
        </Dialog>
      )}
    </aside>
  );
}
