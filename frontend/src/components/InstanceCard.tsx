import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { AlertTriangle, Check, Copy, Pencil, Play, Square, Trash2, X } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { usePage, actions } from '../state';
import { instancesOf, type PageState } from '../store';
import { powerModeInfo } from '../lib/powerModes';
import { mibShortLabel } from '../lib/mibLabel';
import { activeAlarms, endpointText } from '../lib/instance';
import { numOr, roundHalfAway } from '../lib/numbers';
import { agentStateTone, dotTone } from '../lib/tones';
import { Button, Chip, IconButton, cx, inputClass } from './ui';
import { Dialog } from './Dialog';

// Icons are static elements so that re-rendering a card does not rebuild them.
const ICON_ALERT = <AlertTriangle size={10} aria-hidden="true" />;
const ICON_RENAME = <Pencil size={11} aria-hidden="true" />;
const ICON_STOP = <Square size={10} aria-hidden="true" />;
const ICON_START = <Play size={10} aria-hidden="true" />;
const ICON_CLONE = <Copy size={12} aria-hidden="true" />;
const ICON_DELETE = <Trash2 size={12} aria-hidden="true" />;
const ICON_SAVE = <Check size={12} aria-hidden="true" />;
const ICON_CANCEL = <X size={12} aria-hidden="true" />;

/** Only what a card shows, as plain values, so ticks that change nothing visible skip the card. */
function cardModel(s: PageState, id: string) {
  const list = instancesOf(s.rackState);
  const v = list.find((x) => x.id === id);
  if (!v) return null;
  const shown = list.find((x) => x.id === s.selectedInstanceId) ?? list[0];
  const t = v.snapshot?.telemetry;
  const mode = powerModeInfo(v.snapshot?.powerMode);
  return {
    name: v.name,
    state: v.snmpState,
    selected: shown?.id === id,
    mib: mibShortLabel(v.mibModule),
    phases: v.phases === 3 ? 3 : 1,
    modePill: mode.pill,
    modeTone: mode.tone,
    alarms: activeAlarms(v).length,
    endpoint: endpointText(v),
    inV: roundHalfAway(numOr(t?.inputVoltageV, 230)),
    load: roundHalfAway(numOr(t?.outputLoadPct, 42)),
    batt: roundHalfAway(numOr(t?.batteryCapacityPct, 100)),
  };
}

type CardModel = NonNullable<ReturnType<typeof cardModel>>;
const NO_CARD = {};

export const InstanceCard = memo(function InstanceCard({ id, canDelete }: { id: string; canDelete: boolean }) {
  const model = usePage(useShallow((s) => cardModel(s, id) ?? NO_CARD));
  const [renaming, setRenaming] = useState(false);
  if (model === NO_CARD) return null;
  const m = model as CardModel;

  const portError = m.state === 'Port Error';
  const select = () => actions().selectInstance(id);

  return (
    <li className="[contain:layout_style]">
      <div
        data-instance-card={id}
        onClick={select}
        className={cx(
          'group cursor-pointer rounded-lg border bg-slate-900/70 p-2.5 text-xs transition-colors',
          m.selected ? 'border-blue-500 ring-1 ring-blue-500/40' : 'border-slate-800 hover:border-slate-600',
        )}
      >
        {/* 1: state, name, rename, MIB */}
        <div className="flex min-w-0 items-center gap-1.5">
          <span className={cx('h-2 w-2 shrink-0 rounded-full', dotTone[agentStateTone(m.state)])} aria-hidden="true" />
          {renaming ? (
            <RenameField id={id} name={m.name} onDone={() => setRenaming(false)} />
          ) : (
            <>
              <button
                type="button"
                aria-current={m.selected ? 'true' : undefined}
                title={m.name}
                onClick={(e) => {
                  e.stopPropagation();
                  select();
                }}
                className="min-w-0 truncate rounded text-left text-[13px] font-bold text-slate-100"
              >
                {m.name}
              </button>
              <IconButton
                label="Rename Virtual UPS"
                className="h-5 w-5 opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
                onClick={(e) => {
                  e.stopPropagation();
                  setRenaming(true);
                }}
              >
                {ICON_RENAME}
              </IconButton>
            </>
          )}
          <span className="ml-auto shrink-0 font-mono text-[10px] text-slate-400">
            [{m.mib}] {m.phases}P
          </span>
        </div>

        {/* 2: power mode, alarms, endpoint */}
        <div className="mt-1.5 flex min-w-0 items-center gap-1.5">
          <Chip tone={m.modeTone} className="text-[10px]">
            {m.modePill}
          </Chip>
          <span className="ml-auto flex min-w-0 items-center gap-1.5">
            {m.alarms > 0 && (
              <span
                className="inline-flex shrink-0 items-center gap-0.5 rounded bg-red-600/25 px-1 text-[10px] font-bold text-red-300 ring-1 ring-red-500/50"
                title={`${m.alarms} active alarm(s)`}
              >
                {ICON_ALERT}
                {m.alarms}
              </span>
            )}
            <span className={cx('truncate font-mono text-[11px]', portError ? 'font-bold text-red-400' : 'text-slate-300')}>
              {m.endpoint}
            </span>
          </span>
        </div>

        {/* 3: telemetry */}
        <div className="mt-1.5 truncate font-mono text-[11px] text-slate-400">
          In: {m.inV}V | Load: <span className={cx(m.load > 100 && 'font-bold text-red-400')}>{m.load}%</span> | Batt:{' '}
          <span className={m.batt <= 20 ? 'text-amber-400' : 'text-emerald-400'}>{m.batt}%</span>
        </div>

        <CardActions id={id} name={m.name} state={m.state} canDelete={canDelete} />
      </div>
    </li>
  );
});

/** Row 4; clicks here never select the card. */
const CardActions = memo(function CardActions({ id, name, state, canDelete }: { id: string; name: string; state: string; canDelete: boolean }) {
  const [confirming, setConfirming] = useState(false);
  const running = state === 'Running';
  const portError = state === 'Port Error';
  return (
    <div className="mt-2 flex items-center gap-1.5" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
      {running ? (
        <Button size="sm" variant="danger" className="h-6 px-2" onClick={() => void actions().stopInstance(id)}>
          {ICON_STOP}
          Stop
        </Button>
      ) : (
        <Button size="sm" variant="success" className="h-6 px-2" onClick={() => void actions().startInstance(id)}>
          {ICON_START}
          Start
        </Button>
      )}
      <span className={cx('text-[11px]', running ? 'text-emerald-400' : portError ? 'font-semibold text-red-400' : 'text-slate-500')}>
        {running ? 'Running' : portError ? 'Port Error' : 'Stopped'}
      </span>
      <span className="ml-auto flex items-center gap-0.5">
        <IconButton label="Clone Virtual UPS" className="h-6 w-6" onClick={() => void actions().cloneInstance(id)}>
          {ICON_CLONE}
        </IconButton>
        {canDelete && (
          <IconButton label="Delete Virtual UPS" className="h-6 w-6 hover:text-red-400" onClick={() => setConfirming(true)}>
            {ICON_DELETE}
          </IconButton>
        )}
        {confirming && (
          <Dialog
            title={`Delete ${name}?`}
            confirmLabel="Delete"
            confirmVariant="danger"
            onConfirm={() => {
              setConfirming(false);
              void actions().deleteInstance(id);
            }}
            onCancel={() => setConfirming(false)}
          >
            <p>Its agent stops and its settings, credentials, overrides and imported walks are removed from the rack. This cannot be undone.</p>
          </Dialog>
        )}
      </span>
    </div>
  );
});

function RenameField({ id, name: current, onDone }: { id: string; name: string; onDone: () => void }) {
  const [name, setName] = useState(current);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  // A refused name (empty, taken, too long) keeps the field open with the text as typed.
  const commit = async () => {
    if (await actions().renameInstance(id, name)) onDone();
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
        {ICON_SAVE}
      </IconButton>
      <IconButton label="Cancel rename" className="h-6 w-6" onClick={onDone}>
        {ICON_CANCEL}
      </IconButton>
    </span>
  );
}
