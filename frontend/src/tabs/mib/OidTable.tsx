import { memo, useEffect } from 'react';
import { Check, ChevronLeft, ChevronRight, Copy, Pencil, RotateCcw, Save, Search, Table2, X } from 'lucide-react';
import { usePage, actions, useMibTab, mibTab } from '../../state';
import type { OIDNode } from '../../types';
import {
  OID_PAGE_SIZE,
  counterText,
  displayValue,
  dottedOid,
  emptyTableText,
  hasNextPage,
  nextOffset,
  parseOverride,
  prevOffset,
  valueText,
} from '../../lib/oidTable';
import { Button, Chip, IconButton, Section, cx, inputClass } from '../../components/ui';

const SYNC_MS = 1000;

/** The shown instance's OID tree, filtered and paged, reloaded every second. */
export function OidTable({ id, module }: { id: string; module: string }) {
  const filter = useMibTab((s) => s.filter);
  const offset = useMibTab((s) => s.offset);
  const liveSync = useMibTab((s) => s.liveSync);
  const editing = useMibTab((s) => s.editingOid !== null);
  const refreshTick = usePage((s) => s.oidRefreshTick);

  useEffect(() => {
    mibTab().showInstance(id);
    void mibTab().load();
  }, [id, filter, offset, refreshTick]);

  useEffect(() => {
    if (!liveSync || editing) return;
    const timer = setInterval(() => {
      if (!mibTab().loading()) void mibTab().load();
    }, SYNC_MS);
    return () => clearInterval(timer);
  }, [id, liveSync, editing]);

  return (
    <Section
      icon={<Table2 size={15} className="text-emerald-400" aria-hidden="true" />}
      title="Live OID Table"
      right={<TableControls id={id} />}
    >
      <Rows id={id} module={module} />
    </Section>
  );
}

/** What the user put into the tree is kept across restarts until cleared here. */
function SavedControls({ id }: { id: string }) {
  const pinned = useMibTab((s) => s.page?.pinnedCount ?? 0);
  const walk = useMibTab((s) => !!s.page?.importedWalk);
  return (
    <>
      {pinned > 0 && (
        <Button size="sm" title="Pinned values are saved and served again after a restart" onClick={() => void actions().clearSaved(id, 'overrides')}>
          <RotateCcw size={13} aria-hidden="true" />
          Clear {pinned} override{pinned === 1 ? '' : 's'}
        </Button>
      )}
      {walk && (
        <Button size="sm" title="The imported walk is saved and replayed after a restart" onClick={() => void actions().clearSaved(id, 'walk')}>
          <RotateCcw size={13} aria-hidden="true" />
          Clear imported walk
        </Button>
      )}
    </>
  );
}

function TableControls({ id }: { id: string }) {
  const filter = useMibTab((s) => s.filter);
  const liveSync = useMibTab((s) => s.liveSync);
  const offset = useMibTab((s) => s.offset);
  const page = useMibTab((s) => s.page);
  const matched = page?.matchedCount ?? 0;
  return (
    <>
      <div className="relative w-72 max-w-full">
        <Search size={13} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-slate-500" aria-hidden="true" />
        <input
          type="search"
          aria-label="Filter OIDs"
          className={cx(inputClass, 'pl-7 pr-7 [&::-webkit-search-cancel-button]:hidden')}
          placeholder="Filter by OID, object name, or MIB module..."
          value={filter}
          onChange={(e) => mibTab().setFilter(e.target.value)}
        />
        {filter && (
          <IconButton label="Clear filter" className="absolute right-0.5 top-1/2 h-6 w-6 -translate-y-1/2" onClick={() => mibTab().setFilter('')}>
            <X size={13} aria-hidden="true" />
          </IconButton>
        )}
      </div>
      <label className="flex items-center gap-1.5 whitespace-nowrap text-slate-300">
        <input type="checkbox" className="h-4 w-4 accent-emerald-500" checked={liveSync} onChange={(e) => mibTab().setLiveSync(e.target.checked)} />
        Live 1s Sync
      </label>
      <span className="whitespace-nowrap font-mono text-slate-400" data-testid="oid-counter">
        {counterText(page)}
      </span>
      <SavedControls id={id} />
      {matched > OID_PAGE_SIZE && (
        <span className="flex items-center gap-1">
          <Button size="sm" disabled={offset <= 0} onClick={() => mibTab().setOffset(prevOffset(offset))}>
            <ChevronLeft size={13} aria-hidden="true" />
            Prev
          </Button>
          <Button size="sm" disabled={!hasNextPage(offset, matched)} onClick={() => mibTab().setOffset(nextOffset(offset))}>
            Next
            <ChevronRight size={13} aria-hidden="true" />
          </Button>
        </span>
      )}
    </>
  );
}

function Rows({ id, module }: { id: string; module: string }) {
  const nodes = useMibTab((s) => s.page?.nodes);
  const loaded = useMibTab((s) => s.page !== null);
  const filter = useMibTab((s) => s.filter);
  const editingOid = useMibTab((s) => s.editingOid);
  const walkOids = useMibTab((s) => s.page?.walkOids);
  const fromWalk = new Set(walkOids ?? []);
  return (
    <div className="max-h-[420px] overflow-auto rounded-lg border border-slate-800 [contain:content]">
      <table className="w-full min-w-[48rem] table-fixed border-collapse text-left text-xs">
        <colgroup>
          <col className="w-[30%]" />
          <col className="w-[16%]" />
          <col className="w-[13%]" />
          <col className="w-[28%]" />
          <col className="w-[13%]" />
        </colgroup>
        <thead className="sticky top-0 z-10 bg-slate-900 text-[11px] uppercase tracking-wide text-slate-400 shadow-[0_1px_0] shadow-slate-800">
          <tr>
            <th scope="col" className="px-2 py-2 font-semibold">OID</th>
            <th scope="col" className="px-2 py-2 font-semibold">Object Name</th>
            <th scope="col" className="px-2 py-2 font-semibold">ASN.1 Type</th>
            <th scope="col" className="px-2 py-2 font-semibold">Live Value</th>
            <th scope="col" className="px-2 py-2 font-semibold">MIB Source</th>
          </tr>
        </thead>
        <tbody>
          {nodes?.length
            ? nodes.map((n) => (
                <Row
                  key={n.oid}
                  id={id}
                  node={n}
                  fallbackModule={module}
                  editing={n.oid === editingOid}
                  savedWalk={fromWalk.has(n.oid)}
                />
              ))
            : loaded && (
                <tr>
                  <td colSpan={5} className="px-2 py-6 text-center text-slate-500">
                    {emptyTableText(filter)}
                  </td>
                </tr>
              )}
        </tbody>
      </table>
    </div>
  );
}

const Row = memo(function Row({
  id,
  node,
  fallbackModule,
  editing,
  savedWalk,
}: {
  id: string;
  node: OIDNode;
  fallbackModule: string;
  editing: boolean;
  savedWalk: boolean;
}) {
  const dotted = dottedOid(node.oid);
  const pinned = !!node.manualOverride;
  const shown = displayValue(node);
  const source = node.module || fallbackModule;
  return (
    <tr data-oid={node.oid} className="border-t border-slate-800/70 align-top odd:bg-slate-950/30 hover:bg-slate-800/40">
      <td className="px-2 py-1.5">
        <div className="flex items-start gap-1">
          <span className="min-w-0 flex-1 break-all font-mono text-slate-300">{dotted}</span>
          <IconButton
            label="Copy numeric OID"
            className="h-5 w-5"
            onClick={() => void actions().copyTextToClipboard('OID', dotted)}
          >
            <Copy size={12} aria-hidden="true" />
          </IconButton>
        </div>
      </td>
      <td className="px-2 py-1.5">
        <span className="block truncate text-slate-200" title={node.description || node.name}>
          {node.name || '—'}
        </span>
      </td>
      <td className="truncate px-2 py-1.5 text-[11px] text-slate-400" title={node.asnType}>
        {node.asnType}
      </td>
      <td className="px-2 py-1.5">
        {editing ? (
          <ValueEditor id={id} node={node} />
        ) : (
          <div className="flex min-w-0 items-start gap-1">
            <span
              data-testid="oid-value"
              title={shown}
              className={cx(
                'line-clamp-2 min-w-0 flex-1 break-all font-mono',
                pinned ? 'font-bold text-amber-300' : 'text-emerald-300',
              )}
            >
              {shown}
            </span>
            {pinned && (
              <Chip tone="amber" title="Saved: served again after a restart until cleared">
                <Save size={10} aria-label="saved" />
                Override
              </Chip>
            )}
            {savedWalk && !pinned && (
              <Chip tone="blue" title="From the imported walk: saved, replayed after a restart until cleared">
                <Save size={10} aria-label="saved" />
                Walk
              </Chip>
            )}
            <IconButton
              label="Override OID value manually"
              className="h-5 w-5"
              onClick={() => mibTab().startEdit(node.oid, valueText(node.value))}
            >
              <Pencil size={12} aria-hidden="true" />
            </IconButton>
            {pinned && (
              <IconButton
                label="Clear manual override (restore simulator sync)"
                className="h-5 w-5 text-amber-400"
                onClick={() => void actions().setOidOverride(id, node.oid, null, false)}
              >
                <RotateCcw size={12} aria-hidden="true" />
              </IconButton>
            )}
          </div>
        )}
      </td>
      <td className="px-2 py-1.5">
        <span className="block truncate text-slate-400" title={source}>
          {source}
        </span>
      </td>
    </tr>
  );
});

function ValueEditor({ id, node }: { id: string; node: OIDNode }) {
  const text = useMibTab((s) => s.editText);
  const input = parseOverride(node.asnType, text);
  const problem = 'error' in input ? input.error : null;
  const apply = async () => {
    if ('error' in input) return;
    // A refused value keeps the editor open with the text as typed.
    if (await actions().setOidOverride(id, node.oid, input.value, true)) mibTab().stopEdit();
  };
  return (
    <div>
      <div className="flex items-center gap-1">
        <input
          autoFocus
          aria-label={`New value for ${dottedOid(node.oid)}`}
          aria-invalid={problem !== null}
          className={cx(inputClass, 'h-7 font-mono text-xs', problem !== null && 'border-red-500/70')}
          value={text}
          onChange={(e) => mibTab().setEditText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void apply();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              mibTab().stopEdit();
            }
          }}
        />
        <IconButton
          label="Apply override value"
          className="h-6 w-6 text-emerald-400"
          disabled={problem !== null}
          onClick={() => void apply()}
        >
          <Check size={13} aria-hidden="true" />
        </IconButton>
        <IconButton label="Cancel override editing" className="h-6 w-6 text-red-400" onClick={() => mibTab().stopEdit()}>
          <X size={13} aria-hidden="true" />
        </IconButton>
      </div>
      {problem !== null && (
        <p role="alert" data-testid="override-problem" className="mt-1 text-[11px] text-red-300">
          {problem}
        </p>
      )}
    </div>
  );
}
