import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { AlertTriangle, Check, Copy, Pencil, Play, Square, Trash2, X } from 'lucide-react';
import { usePage, actions } from '../state';
import { instancesOf } from '../store';
import type { InstanceView } from '../types';
import { powerModeInfo } from '../lib/powerModes';
import { mibShortLabel } from '../lib/mibLabel';
import { activeAlarms, endpointText } from '../lib/instance';
import { numOr, roundHalfAway } from '../lib/numbers';
import { agentStateTone, dotTone } from '../lib/tones';
import { Button, Chip, IconButton, cx, inputClass } from './ui';

function useInstance(id: string): InstanceView | undefined {
  return usePage((s) => instancesOf(s.rackState).find((v) => v.id === id));
}

export const InstanceCard = memo(function InstanceCard({ id, canDelete }: { id: string; canDelete: boolean }) {
  const view = useInstance(id);
  const selected = usePage((s) => {
    const list = instancesOf(s.rackState);
    const shown = list.find((v) => v.id === s.selectedInstanceId) ?? list[0];
    return shown?.id === id;
  });
  const [renaming, setRenaming] = useState(false);
  if (!view) return null;

  const state = view.snmpState;
  const portError = state === 'Port Error';
  const running = state === 'Running';
  const mode = powerModeInfo(view.snapshot?.powerMode);
  const alarms = activeAlarms(view).length;
  const t = view.snapshot?.telemetry ?? {};
  const inV = roundHalfAway(numOr(t.inputVoltageV, 230));
  const load = roundHalfAway(numOr(t.outputLoadPct, 42));
  const batt = roundHalfAway(numOr(t.batteryCapacityPct, 100));

  const select = () => actions().selectInstance(id);

  return (
    <li>
      <div
        data-instance-card={id}
        onClick={select}
        className={cx(
          'group cursor-pointer rounded-lg border bg-slate-900/70 p-2.5 text-xs transition-colors',
          selected ? 'border-blue-500 ring-1 ring-blue-500/40' : 'border-slate-800 hover:border-slate-600',
        )}
      >
        {/* 1: state, name, rename, MIB */}
        <div className="flex min-w-0 items-center gap-1.5">
          <span
            className={cx('h-2 w-2 shrink-0 rounded-full', dotTone[agentStateTone(state)])}
            aria-hidden="true"
          />
          {renaming ? (
            <RenameField view={view} onDone={() => setRenaming(false)} />
          ) : (
            <>
              <button
                type="button"
                aria-current={selected ? 'true' : undefined}
                title={view.name}
                onClick={(e) => {
                  e.stopPropagation();
                  select();
                }}
                className="min-w-0 truncate rounded text-left text-[13px] font-bold text-slate-100"
              >
                {view.name}
              </button>
              <IconButton
                label="Rename Virtual UPS"
                className="h-5 w-5 opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
                onClick={(e) => {
                  e.stopPropagation();
                  setRenaming(true);
                }}
              >
                <Pencil size={11} aria-hidden="true" />
              </IconButton>
            </>
          )}
          <span className="ml-auto shrink-0 font-mono text-[10px] text-slate-400">
            [{mibShortLabel(view.mibModule)}] {view.phases === 3 ? 3 : 1}P
          </span>
        </div>

        {/* 2: power mode, alarms, endpoint */}
        <div className="mt-1.5 flex min-w-0 items-center gap-1.5">
          <Chip tone={mode.tone} className="text-[10px]">
            {mode.pill}
          </Chip>
          <span className="ml-auto flex min-w-0 items-center gap-1.5">
            {alarms > 0 && (
              <span
                className="inline-flex shrink-0 items-center gap-0.5 rounded bg-red-600/25 px-1 text-[10px] font-bold text-red-300 ring-1 ring-red-500/50"
                title={`${alarms} active alarm(s)`}
              >
                <AlertTriangle size={10} aria-hidden="true" />
                {alarms}
              </span>
            )}
            <span className={cx('truncate font-mono text-[11px]', portError ? 'font-bold text-red-400' : 'text-slate-300')}>
              {endpointText(view)}
            </span>
          </span>
        </div>

        {/* 3: telemetry */}
        <div className="mt-1.5 truncate font-mono text-[11px] text-slate-400">
          In: {inV}V | Load: <span className={cx(load > 100 && 'font-bold text-red-400')}>{load}%</span> | Batt:{' '}
          <span className={batt <= 20 ? 'text-amber-400' : 'text-emerald-400'}>{batt}%</span>
        </div>

        {/* 4: actions; clicks here never select the card */}
        <div
          className="mt-2 flex items-center gap-1.5"
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
        >
          {running ? (
            <Button size="sm" variant="danger" className="h-6 px-2" onClick={() => void actions().stopInstance(id)}>
              <Square size={10} aria-hidden="true" />
              Stop
            </Button>
          ) : (
            <Button size="sm" variant="success" className="h-6 px-2" onClick={() => void actions().startInstance(id)}>
              <Play size={10} aria-hidden="true" />
              Start
            </Button>
          )}
          <span className={cx('text-[11px]', running ? 'text-emerald-400' : portError ? 'font-semibold text-red-400' : 'text-slate-500')}>
            {running ? 'Running' : portError ? 'Port Error' : 'Stopped'}
          </span>
          <span className="ml-auto flex items-center gap-0.5">
            <IconButton label="Clone Virtual UPS" className="h-6 w-6" onClick={() => void actions().cloneInstance(id)}>
              <Copy size={12} aria-hidden="true" />
            </IconButton>
            {canDelete && (
              <IconButton
                label="Delete Virtual UPS"
                className="h-6 w-6 hover:text-red-400"
                onClick={() => void actions().deleteInstance(id)}
              >
                <Trash2 size={12} aria-hidden="true" />
              </IconButton>
            )}
          </span>
        </div>
      </div>
    </li>
  );
});

function RenameField({ view, onDone }: { view: InstanceView; onDone: () => void }) {
  const [name, setName] = useState(view.name);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  const commit = async () => {
    if (name.trim() === '') {
      onDone();
      return;
    }
    onDone();
    await actions().renameInstance(view.id, name);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') void commit();
    else if (e.key === 'Escape') onDone();
  };

  return (
    <span className="flex min-w-0 flex-1 items-center gap-1" onClick={(e) => e.stopPropagation()}>
      <input
        ref={ref}
        value={name}
        aria-label="Virtual UPS name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={onKey}
        className={cx(inputClass, 'h-6 px-1.5 text-xs')}
      />
      <IconButton label="Save name" className="h-6 w-6 text-emerald-400" onClick={() => void commit()}>
        <Check size={12} aria-hidden="true" />
      </IconButton>
      <IconButton label="Cancel rename" className="h-6 w-6" onClick={onDone}>
        <X size={12} aria-hidden="true" />
      </IconButton>
    </span>
  );
}
