import { memo } from 'react';
import { usePage, actions } from '../../state';
import type { FileStatus, ModuleDef } from '../../types';
import { fileCountsText, fileErrorText, isFileOk } from '../../lib/mibCatalogue';
import { Chip, cx } from '../../components/ui';

/** One card per scanned MIB file; an "OK" card of another module switches the instance to it. */
export const FileCards = memo(function FileCards({ id, module, phases }: { id: string; module: string; phases: number }) {
  const files = usePage((s) => s.mibSnapshot?.files);
  const modules = usePage((s) => s.mibSnapshot?.modules);
  if (!files?.length) return null;
  return (
    <ul aria-label="Scanned MIB files" className="grid grid-cols-1 gap-3 sm:grid-cols-2 xl:grid-cols-3 2xl:grid-cols-4">
      {files.map((f) => (
        <li key={f.fileName} className="min-w-0">
          <FileCard
            file={f}
            def={f.moduleName ? modules?.[f.moduleName] : undefined}
            current={!!f.moduleName && f.moduleName === module}
            onPick={() => void actions().setInstanceMib(id, f.moduleName, phases)}
          />
        </li>
      ))}
    </ul>
  );
});

function FileCard({
  file,
  def,
  current,
  onPick,
}: {
  file: FileStatus;
  def: ModuleDef | undefined;
  current: boolean;
  onPick: () => void;
}) {
  const ok = isFileOk(file);
  const organization = def?.organization?.replace(/\s+/g, ' ').trim() ?? '';
  const body = (
    <>
      <div className="flex w-full min-w-0 items-start justify-between gap-2">
        <div className="min-w-0">
          <div className="truncate text-sm font-bold text-slate-100" title={file.moduleName || file.fileName}>
            {file.moduleName || file.fileName}
          </div>
          <div className="truncate font-mono text-[11px] text-slate-500" title={file.fileName}>
            {file.fileName}
          </div>
        </div>
        {ok ? <Chip tone="green">OK</Chip> : <Chip tone="red">Syntax Error</Chip>}
      </div>
      {ok ? (
        <>
          <div className="flex w-full min-w-0 flex-wrap items-center gap-2 text-[11px] text-slate-400">
            <span className="font-mono">{fileCountsText(file)}</span>
            {file.hasProfile && <Chip tone="blue">YAML Profile</Chip>}
          </div>
          {organization && (
            <div className="w-full truncate text-[11px] text-slate-500" title={organization}>
              Vendor: {organization}
            </div>
          )}
          {file.warnings && file.warnings.length > 0 && (
            <div className="line-clamp-2 w-full break-words font-mono text-[11px] text-amber-300" title={file.warnings.join('\n')}>
              {file.warnings[0]}
            </div>
          )}
        </>
      ) : (
        <div className="line-clamp-2 w-full break-words font-mono text-[11px] text-red-300" title={fileErrorText(file)}>
          {fileErrorText(file)}
        </div>
      )}
    </>
  );
  const base = 'flex h-full w-full min-w-0 flex-col items-start gap-1.5 rounded-lg border p-3 text-left';
  if (!ok) {
    return (
      <div data-file-card={file.fileName} className={cx(base, 'border-red-500/50 bg-red-500/10')}>
        {body}
      </div>
    );
  }
  if (current || !file.moduleName) {
    return (
      <div
        data-file-card={file.fileName}
        aria-current={current ? 'true' : undefined}
        className={cx(base, current ? 'border-blue-500 bg-blue-500/10 ring-1 ring-blue-500/40' : 'border-slate-800 bg-slate-950/40')}
      >
        {body}
      </div>
    );
  }
  return (
    <button
      type="button"
      data-file-card={file.fileName}
      title={`Switch to ${file.moduleName}`}
      onClick={onPick}
      className={cx(base, 'border-slate-800 bg-slate-950/40 transition-colors hover:border-blue-500/60 hover:bg-slate-900')}
    >
      {body}
    </button>
  );
}
