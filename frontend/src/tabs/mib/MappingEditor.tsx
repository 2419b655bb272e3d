import { useState } from 'react';
import { FileCode2, Save, X } from 'lucide-react';
import { actions, useMibTab, mibTab } from '../../state';
import { TELEMETRY_SLIDERS } from '../../lib/sliders';
import { buildProfile, profileFor } from '../../lib/profileMapping';
import { Button, Field, IconButton, inputClass } from '../../components/ui';

/** Writes the module's profile with the telemetry targets typed here. */
export function MappingEditor({ module }: { module: string }) {
  const fields = useMibTab((s) => s.editor);
  const [busy, setBusy] = useState(false);
  if (!fields) return null;

  const save = async () => {
    if (busy) return;
    const st = mibTab();
    if (!st.editor) return;
    const profile = buildProfile(module, profileFor(actions().mibSnapshot, module), st.editor, st.editorShown);
    setBusy(true);
    try {
      if (await actions().saveProfile(profile)) mibTab().closeEditor();
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="mb-3 rounded-lg border border-blue-500/40 bg-slate-950/60 p-3"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="mb-3 flex items-center justify-between gap-2">
        <h3 className="flex min-w-0 items-center gap-2 text-xs font-semibold text-slate-200">
          <FileCode2 size={14} className="shrink-0 text-blue-400" aria-hidden="true" />
          <span className="min-w-0 break-all">YAML Profile Mapping Editor — ./profiles/{module}.yaml</span>
        </h3>
        <IconButton label="Close profile mapping editor" onClick={() => mibTab().closeEditor()}>
          <X size={14} aria-hidden="true" />
        </IconButton>
      </div>
      <div className="mb-3 grid grid-cols-1 items-end gap-3 md:grid-cols-2">
        <Field label="Profile Display Name">
          <input
            className={inputClass}
            value={fields.displayName}
            onChange={(e) => mibTab().setEditor({ displayName: e.target.value })}
          />
        </Field>
        <label className="flex h-8 items-center gap-2 text-xs text-slate-300">
          <input
            type="checkbox"
            className="h-4 w-4 accent-blue-500"
            checked={fields.includeRfc1628}
            onChange={(e) => mibTab().setEditor({ includeRfc1628: e.target.checked })}
          />
          Include Standard RFC1628 Subtree
        </label>
      </div>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
        {TELEMETRY_SLIDERS.map((s, i) => (
          <Field key={s.key} label={`#${s.n} ${s.label} Target OID`}>
            <input
              className={`${inputClass} font-mono`}
              spellCheck={false}
              placeholder="1.3.6.1.4.1...."
              value={fields.targets[i] ?? ''}
              onChange={(e) => mibTab().setEditorTarget(i, e.target.value)}
            />
          </Field>
        ))}
      </div>
      <div className="mt-3 flex justify-end">
        <Button type="submit" size="sm" variant="primary" disabled={busy}>
          <Save size={13} aria-hidden="true" />
          <span className="max-w-[28rem] truncate">Save Mapping to ./profiles/{module}.yaml</span>
        </Button>
      </div>
    </form>
  );
}
