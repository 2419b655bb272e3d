import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { ChevronDown, ChevronUp, Pause, Play, Terminal, Trash2 } from 'lucide-react';
import { usePage, actions } from '../state';
import { INSPECTOR_MAX_HEIGHT, INSPECTOR_MIN_HEIGHT, instancesOf } from '../store';
import type { InspectorEvent } from '../types';
import { INSPECTOR_EMPTY_TEXT, categoryBadgeClass, filterEvents, instanceFilterLabel } from '../lib/inspector';
import { Button, Chip, IconButton, LoadingNote, cx } from './ui';

/** Height of the header bar; the toast stack keeps clear of it (and of the list when open). */
export const INSPECTOR_BAR_HEIGHT = '2.5rem';

/** Live packet log docked under every tab. */
export function PacketInspector() {
  const collapsed = usePage((s) => s.inspectorCollapsed);
  const paused = usePage((s) => s.inspectorPaused);
  const filterId = usePage((s) => s.inspectorFilterInstanceId);
  const events = usePage((s) => s.inspectorEvents);
  // Only names and ports matter here; a text key keeps ticks from re-rendering the bar.
  const optionsKey = usePage((s) =>
    JSON.stringify(instancesOf(s.rackState).map((v) => [v.id, instanceFilterLabel(v)])),
  );
  const options = useMemo(() => JSON.parse(optionsKey) as [string, string][], [optionsKey]);
  const pausedAt = usePage((s) => s.inspectorPausedAtId);
  const matching = useMemo(() => filterEvents(events, filterId), [events, filterId]);
  // A pause freezes what is shown; what arrives meanwhile waits, counted, until Resume.
  const shown = useMemo(
    () => (pausedAt === null ? matching : matching.filter((e) => e.id <= pausedAt)),
    [matching, pausedAt],
  );
  const waiting = matching.length - shown.length;

  // A filter for an instance that is gone would hide everything.
  useEffect(() => {
    if (filterId && !options.some(([id]) => id === filterId) && actions().rackState) {
      actions().setInspectorFilterInstanceId('');
    }
  }, [filterId, options]);

  const toggle = () => actions().setInspectorCollapsed(!collapsed);

  return (
    <section aria-label="Live Packet Inspector" className="shrink-0 border-t border-slate-800 bg-slate-950 text-xs text-slate-300">
      <div className="flex h-10 items-center gap-2 px-4">
        <button
          type="button"
          aria-expanded={!collapsed}
          aria-controls="packet-inspector-list"
          onClick={toggle}
          className="flex min-w-0 items-center gap-2 rounded px-1 py-0.5 hover:bg-slate-900"
        >
          <Terminal size={14} className="shrink-0 text-emerald-400" aria-hidden="true" />
          <span className="truncate font-semibold">Live Packet Inspector (SNMP GET/Walk, Traps &amp; MQTTS)</span>
          <Chip tone="grey" className="font-mono">
            <span data-testid="inspector-count">{shown.length} / 500</span>
          </Chip>
          {paused && <Chip tone="amber">PAUSED</Chip>}
          {paused && waiting > 0 && (
            <Chip tone="blue">
              <span data-testid="inspector-waiting">{waiting} new</span>
            </Chip>
          )}
        </button>
        <div className="ml-auto flex shrink-0 items-center gap-2">
          <select
            aria-label="Packet inspector instance filter"
            value={filterId}
            onChange={(e) => actions().setInspectorFilterInstanceId(e.target.value)}
            className="h-7 max-w-[14rem] rounded-md border border-slate-700 bg-slate-900 px-1.5 text-xs text-slate-200 focus:border-blue-500"
          >
            <option value="">All UPS Instances</option>
            {options.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
          <Button size="sm" variant={paused ? 'warning' : 'secondary'} onClick={() => actions().setInspectorPaused(!paused)}>
            {paused ? <Play size={12} aria-hidden="true" /> : <Pause size={12} aria-hidden="true" />}
            {paused ? 'Resume' : 'Pause'}
          </Button>
          <Button size="sm" onClick={() => void actions().clearInspector()}>
            <Trash2 size={12} aria-hidden="true" />
            Clear
          </Button>
          <IconButton label={collapsed ? 'Expand Packet Inspector' : 'Collapse Packet Inspector'} onClick={toggle}>
            {collapsed ? <ChevronUp size={15} aria-hidden="true" /> : <ChevronDown size={15} aria-hidden="true" />}
          </IconButton>
        </div>
      </div>
      {!collapsed && <ResizeHandle />}
      {!collapsed && <EventList events={shown} follow={!paused} />}
    </section>
  );
}

/** Dragged (or moved with the arrow keys) to give the list more or less of the window. */
function ResizeHandle() {
  const height = usePage((s) => s.inspectorHeight);
  const drag = useRef<{ y: number; h: number } | null>(null);
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { y: e.clientY, h: height };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current) actions().setInspectorHeight(drag.current.h + drag.current.y - e.clientY);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === 'ArrowUp' ? 16 : e.key === 'ArrowDown' ? -16 : 0;
    if (step === 0) return;
    e.preventDefault();
    actions().setInspectorHeight(height + step);
  };
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize Packet Inspector"
      aria-valuenow={height}
      aria-valuemin={INSPECTOR_MIN_HEIGHT}
      aria-valuemax={INSPECTOR_MAX_HEIGHT}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => (drag.current = null)}
      onKeyDown={onKeyDown}
      className="h-1.5 cursor-row-resize bg-slate-900 hover:bg-blue-500/40 focus:bg-blue-500/40 focus:outline-none"
    />
  );
}

const EventList = memo(function EventList({ events, follow }: { events: InspectorEvent[]; follow: boolean }) {
  const loading = usePage((s) => s.inspectorLoading);
  const height = usePage((s) => s.inspectorHeight);
  const [openId, setOpenId] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  // The list follows new events only while it is scrolled to its end: a user
  // reading further up keeps the place.
  const atEnd = useRef(true);
  useLayoutEffect(() => {
    if (follow && atEnd.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [events, follow]);
  return (
    <div
      id="packet-inspector-list"
      ref={box}
      onScroll={(e) => {
        const el = e.currentTarget;
        atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
      }}
      role="log"
      aria-label="Packet inspector events"
      tabIndex={0}
      style={{ height }}
      className="overflow-y-auto overflow-x-hidden border-t border-slate-900 bg-black/40 px-4 py-1 font-mono text-[11px] leading-[1.35rem] [contain:strict]"
    >
      {loading && <LoadingNote className="py-1">Loading inspector history...</LoadingNote>}
      {events.length === 0 ? (
        !loading && <div className="text-slate-500">{INSPECTOR_EMPTY_TEXT}</div>
      ) : (
        events.map((e) => <EventLine key={e.id} e={e} open={e.id === openId} onToggle={setOpenId} />)
      )}
    </div>
  );
});

const EventLine = memo(function EventLine({ e, open, onToggle }: { e: InspectorEvent; open: boolean; onToggle: (id: number | null) => void }) {
  return (
    // Lines outside the list's window skip layout and paint; the list holds up to 500 of them.
    <div data-event-id={e.id} className="[contain-intrinsic-size:auto_1.35rem] [content-visibility:auto]">
      <button
        type="button"
        aria-expanded={open}
        // A short name: the summary ("GETNEXT …") would match every search for a "Next" button.
        aria-label={`Event ${e.id} details`}
        onClick={() => onToggle(open ? null : e.id)}
        className="flex w-full min-w-0 items-center gap-2 whitespace-nowrap rounded text-left hover:bg-slate-900/80"
      >
        <span className="shrink-0 text-slate-500">{e.timestampUtc}</span>
        <span
          className={cx(
            'inline-block w-[4.75rem] shrink-0 truncate rounded px-1 text-center text-[10px] font-bold leading-4 ring-1 ring-inset',
            categoryBadgeClass(e.category),
          )}
        >
          {e.category}
        </span>
        {e.instanceName && (
          <span className="max-w-[10rem] shrink-0 truncate text-slate-200" title={e.instanceName}>
            {e.instanceName}
          </span>
        )}
        {e.version && <span className="shrink-0 text-slate-500">[{e.version}]</span>}
        {e.operation && <span className="shrink-0 font-bold text-slate-100">{e.operation}</span>}
        {e.remoteAddr && (
          <span className="max-w-[14rem] shrink-0 truncate text-slate-500" title={e.remoteAddr}>
            {e.remoteAddr}
          </span>
        )}
        <span className="min-w-0 flex-1 truncate text-slate-300" title={e.summary}>
          {e.summary}
        </span>
        {e.errorStatus && (
          <span
            data-testid="event-error-status"
            className="shrink-0 rounded bg-red-500/15 px-1 font-semibold text-red-300"
            title="The answer's error-status and error-index"
          >
            {e.errorStatus} @ {e.errorIndex ?? 0}
          </span>
        )}
      </button>
      {open && <EventDetails e={e} />}
    </div>
  );
});

/** Everything the event carries, unabridged. */
function EventDetails({ e }: { e: InspectorEvent }) {
  const rows: [string, string | undefined][] = [
    ['Time (UTC)', e.timestampUtc],
    ['Instance', e.instanceName],
    ['Category', e.category],
    ['Operation', e.operation],
    ['Version', e.version],
    ['Peer', e.remoteAddr],
    ['First OID', e.primaryOid],
    ['Summary', e.summary],
  ];
  return (
    <dl data-testid="inspector-event-details" className="mb-1 ml-4 grid grid-cols-[7rem_minmax(0,1fr)] gap-x-3 border-l border-slate-700 pl-3 leading-5">
      {rows
        .filter(([, v]) => v)
        .map(([k, v]) => (
          <div key={k} className="contents">
            <dt className="text-slate-500">{k}</dt>
            <dd className="select-text whitespace-pre-wrap break-all text-slate-200">{v}</dd>
          </div>
        ))}
      {e.varBinds && e.varBinds.length > 0 && (
        <div className="contents">
          <dt className="text-slate-500">VarBinds</dt>
          <dd className="select-text break-all text-slate-200">
            <ol data-testid="inspector-event-varbinds">
              {e.varBinds.map((vb, i) => (
                <li key={i} className="whitespace-pre-wrap">
                  {vb}
                </li>
              ))}
              {(e.moreVarBinds ?? 0) > 0 && <li className="text-slate-500">… {e.moreVarBinds} more</li>}
            </ol>
          </dd>
        </div>
      )}
    </dl>
  );
}
