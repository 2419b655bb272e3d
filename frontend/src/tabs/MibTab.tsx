import { memo, useEffect, useRef } from 'react';
import { ClipboardPaste, Copy, Database, FileCode2, FolderOpen, RefreshCw, Upload, X } from 'lucide-react';
import { usePage, actions, useMibTab, mibTab } from '../state';
import type { InstanceView } from '../types';
import { moduleOptions } from '../lib/mibCatalogue';
import { mappingFields, profileFor } from '../lib/profileMapping';
import { Button, Chip, IconButton, LoadingNote, Section, cx } from '../components/ui';
import { REFRESH_LABEL } from '../components/Header';
import { FileCards } from './mib/FileCards';
import { WalkPastePanel } from './mib/WalkPastePanel';
import { ApplyProfileOffer, MappingEditor } from './mib/MappingEditor';
import { OidTable } from './mib/OidTable';

/** Catalogue, walk import, profile editor and live OID table of the shown instance. */
export function MibTab({ view }: { view: InstanceView }) {
  return (
    <div className="flex flex-col gap-4">
      <Catalogue id={view.id} name={view.name} module={view.mibModule} phases={view.phases === 3 ? 3 : 1} oidCount={view.oidCount} />
      <OidTable id={view.id} module={view.mibModule} />
    </div>
  );
}

const Catalogue = memo(function Catalogue({
  id,
  name,
  module,
  phases,
  oidCount,
}: {
  id: string;
  name: string;
  module: string;
  phases: number;
  oidCount: number;
}) {
  const fileCount = usePage((s) => s.mibSnapshot?.files?.length ?? 0);
  const catalogueLoading = usePage((s) => s.catalogueLoading);
  const refreshing = usePage((s) => s.refreshingMib);
  const pasteOpen = useMibTab((s) => s.pasteOpen);
  const editorKey = `${id}|${module}`;
  const editorOpen = useMibTab((s) => s.editorOpen && s.editorKey === editorKey);
  const staleEditor = useMibTab((s) => s.editorOpen && s.editorKey !== editorKey);

  useEffect(() => {
    void actions().loadShellInfo();
  }, []);

  // Fields filled for another instance or module must not be saved under this one.
  useEffect(() => {
    if (staleEditor) mibTab().closeEditor();
  }, [staleEditor]);

  const toggleEditor = () => {
    if (editorOpen) {
      mibTab().closeEditor();
      return;
    }
    mibTab().openEditor(mappingFields(profileFor(actions().mibSnapshot, module), module), editorKey);
  };

  return (
    <Section
      icon={<Database size={15} className="text-cyan-400" aria-hidden="true" />}
      title={
        <span className="flex flex-wrap items-center gap-2">
          MIB Container (./mibs/ + ./mibs/_base/)
          <Chip tone="blue">{fileCount} file(s) scanned</Chip>
        </span>
      }
      right={
        <>
          <Button size="sm" disabled={refreshing} onClick={() => void actions().refreshMibContainer()}>
            <RefreshCw size={13} aria-hidden="true" className={cx(refreshing && 'animate-spin')} />
            {REFRESH_LABEL}
          </Button>
          <Button size="sm" onClick={() => void actions().openMibsFolder()}>
            <FolderOpen size={13} aria-hidden="true" />
            Open ./mibs/ Folder
          </Button>
          <WalkFileImport id={id} />
          <Button size="sm" aria-expanded={pasteOpen} onClick={() => mibTab().setPasteOpen(!pasteOpen)}>
            <ClipboardPaste size={13} aria-hidden="true" />
            Paste Walk
          </Button>
          <Button size="sm" variant={editorOpen ? 'primary' : 'secondary'} aria-expanded={editorOpen} onClick={toggleEditor}>
            <FileCode2 size={13} aria-hidden="true" />
            YAML Mapping
          </Button>
        </>
      }
    >
      <ActiveProfileRow id={id} name={name} module={module} phases={phases} oidCount={oidCount} />
      {pasteOpen && <WalkPastePanel id={id} name={name} />}
      {editorOpen && <MappingEditor module={module} />}
      <ApplyProfileOffer />
      <MibsFolderPath />
      {catalogueLoading ? (
        <LoadingNote className="mt-3">Loading MIB catalogue...</LoadingNote>
      ) : (
        <FileCards id={id} module={module} phases={phases} />
      )}
    </Section>
  );
});

/**
 * "Import .snmpwalk Dump": the native open-file dialog in the window; in a
 * browser the browser's own file picker, whose file is uploaded as text.
 */
function WalkFileImport({ id }: { id: string }) {
  const input = useRef<HTMLInputElement>(null);
  const native = usePage((s) => s.nativeDialogs);
  return (
    <>
      <Button
        size="sm"
        title="Import Hardware .snmpwalk Dump"
        onClick={() => {
          if (native) void actions().importWalkFileDialog(id);
          else input.current?.click();
        }}
      >
        <Upload size={13} aria-hidden="true" />
        Import .snmpwalk Dump
      </Button>
      <input
        ref={input}
        type="file"
        accept=".snmpwalk,.walk,.txt,text/plain"
        className="hidden"
        tabIndex={-1}
        aria-hidden="true"
        data-testid="walk-file-input"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          // Cleared so that choosing the same file again imports it again.
          e.currentTarget.value = '';
          if (file) void actions().importWalkFileText(id, file.name, () => file.text());
        }}
      />
    </>
  );
}

function ActiveProfileRow({
  id,
  name,
  module,
  phases,
  oidCount,
}: {
  id: string;
  name: string;
  module: string;
  phases: number;
  oidCount: number;
}) {
  const snapshot = usePage((s) => s.mibSnapshot);
  const options = moduleOptions(snapshot, module);
  return (
    <div className="mb-3 flex flex-wrap items-center gap-x-3 gap-y-2 rounded-lg border border-slate-800 bg-slate-950/40 px-3 py-2 text-xs">
      <span className="min-w-0 text-slate-400">
        Active Profile on <span className="font-semibold text-slate-100">{name}</span>:
      </span>
      <select
        aria-label="Active MIB module"
        value={module}
        onChange={(e) => void actions().setInstanceMib(id, e.target.value, phases)}
        className="h-8 min-w-0 max-w-full rounded-md border border-slate-700 bg-slate-950/70 px-2 text-[13px] text-slate-100 focus:border-blue-500 sm:max-w-[26rem]"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <div role="group" aria-label="Phase count" className="inline-flex overflow-hidden rounded-md border border-slate-700">
        {[1, 3].map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={phases === n}
            onClick={() => void actions().setInstanceMib(id, module, n)}
            className={cx(
              // Drawn inside: the group clips anything outside its rounded border.
              'h-8 px-3 text-xs font-semibold transition-colors focus-visible:-outline-offset-2',
              phases === n ? 'bg-blue-600 text-white' : 'bg-slate-900 text-slate-400 hover:bg-slate-800 hover:text-slate-200',
            )}
          >
            {n}-Phase
          </button>
        ))}
      </div>
      <span className="ml-auto whitespace-nowrap font-mono text-slate-400">
        Populated OID Tree: <span className="font-semibold text-emerald-300">{oidCount}</span> leaves
      </span>
    </div>
  );
}

/** Where the MIB folder is, when the program runs headless and cannot open it for the user. */
function MibsFolderPath() {
  const path = usePage((s) => s.mibsFolderPath);
  if (path === null) return null;
  return (
    <div
      role="status"
      data-testid="mibs-folder-path"
      className="mb-3 flex flex-wrap items-center gap-2 rounded-lg border border-cyan-500/40 bg-cyan-950/20 p-2 text-xs text-slate-200"
    >
      <span>The simulator runs headless: put MIB files into this folder on its machine, then refresh.</span>
      <code className="min-w-0 flex-1 break-all rounded bg-slate-950/70 px-1.5 py-1 font-mono text-[11px] text-cyan-200">{path}</code>
      <Button size="sm" onClick={() => void actions().copyTextToClipboard('MIB folder path', path)}>
        <Copy size={12} aria-hidden="true" />
        Copy path
      </Button>
      <IconButton label="Close MIB folder path" onClick={() => actions().closeMibsFolderPath()}>
        <X size={13} aria-hidden="true" />
      </IconButton>
    </div>
  );
}
