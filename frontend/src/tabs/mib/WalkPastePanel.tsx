import { useState } from 'react';
import { ClipboardPaste, X } from 'lucide-react';
import { actions, useMibTab, mibTab } from '../../state';
import { Button, IconButton } from '../../components/ui';

export const PASTE_PLACEHOLDER =
  '.1.3.6.1.2.1.33.1.1.1.0 = STRING: "Socomec"\n.1.3.6.1.2.1.33.1.2.4.0 = INTEGER: 100';

/** Pasted `snmpwalk -On` output imported into the shown instance. */
export function WalkPastePanel({ id, name }: { id: string; name: string }) {
  const text = useMibTab((s) => s.pasteText);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (await actions().importWalkText(id, mibTab().pasteText)) {
        mibTab().setPasteText('');
        mibTab().setPasteOpen(false);
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mb-3 rounded-lg border border-slate-700 bg-slate-950/60 p-3">
      <div className="mb-2 flex items-center justify-between gap-2">
        <h3 className="flex min-w-0 items-center gap-2 text-xs font-semibold text-slate-200">
          <ClipboardPaste size={14} className="shrink-0 text-cyan-400" aria-hidden="true" />
          <span className="min-w-0">Paste Hardware .snmpwalk Output (snmpwalk -On ...)</span>
        </h3>
        <IconButton label="Close walk paste panel" onClick={() => mibTab().setPasteOpen(false)}>
          <X size={14} aria-hidden="true" />
        </IconButton>
      </div>
      <textarea
        aria-label="Pasted snmpwalk output"
        rows={4}
        spellCheck={false}
        value={text}
        placeholder={PASTE_PLACEHOLDER}
        onChange={(e) => mibTab().setPasteText(e.target.value)}
        className="block w-full resize-y rounded-md border border-slate-700 bg-slate-950/70 p-2 font-mono text-[12px] leading-snug text-slate-100 placeholder:text-slate-600 focus:border-blue-500"
      />
      <div className="mt-2 flex justify-end">
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void submit()}>
          <span className="max-w-[20rem] truncate">Import into {name}</span>
        </Button>
      </div>
    </div>
  );
}
