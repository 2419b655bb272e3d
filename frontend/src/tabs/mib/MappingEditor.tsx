import { useState } from 'react';
import { FileCode2, Plus, Save, Trash2, X } from 'lucide-react';
import { actions, useMibTab, mibTab } from '../../state';
import { TELEMETRY_SLIDERS } from '../../lib/sliders';
import { TARGET_TYPES, buildProfile, mappingProblems, profileFor, type TargetDraft } from '../../lib/profileMapping';
import { Button, Field, IconButton, inputClass } from '../../components/ui';

/**
 * Edits the module's profile: every target of each telemetry slider (OID,
 * type, scale). Only sliders whose targets changed are sent as changed, and
 * the program rewrites only those entries of the file.
 */
export function MappingEditor({ module }: { module: string }) {
  const fields = useMibTab((s) => s.editor);
  const [busy, setBusy] = useState(false);
  if (!fields) return null;
  const problems = mappingProblems(fields);

  const save = async () => {
    if (busy || problems.length > 0) return;
    const st = mibTab();
    if (!st.editor) return;
    const profile = buildProfile(module, profileFor(actions().mibSnapshot, module), st.editor, st.editorShown);
    setBusy(true);
    try {
      if (await actions().saveProfile(profile)) {
        mibTab().closeEditor();
        const names = (actions().rackState?.instances ?? []).filter((v) => v.mibModule === module).map((v) => v.name);
        mibTab().setApplyOffer(names.length > 0 ? { module, names } : null);
      }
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
      <div className="grid grid-cols-1 gap-3 2xl:grid-cols-2">
        {TELEMETRY_SLIDERS.map((s, i) => (
          <SliderTargets key={s.key} index={i} label={`#${s.n} ${s.label}`} targets={fields.targets[i] ?? []} />
        ))}
      </div>
      {problems.length > 0 && (
        <ul role="alert" data-testid="mapping-problems" className="mt-3 list-disc pl-5 text-xs text-red-300">
          {problems.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      )}
      <div className="mt-3 flex justify-end">
        <Button type="submit" size="sm" variant="primary" disabled={busy || problems.length > 0}>
          <Save size={13} aria-hidden="true" />
          <span className="max-w-[28rem] truncate">Save Mapping to ./profiles/{module}.yaml</span>
        </Button>
      </div>
    </form>
  );
}

/** The targets of one slider; the first one's OID field keeps the slider's plain label. */
function SliderTargets({ index, label, targets }: { index: number; label: string; targets: TargetDraft[] }) {
  // A typed OID that names an object of the instance's MIB takes that object's type.
  const takeType = async (j: number, oid: string) => {
    const node = await mibTab().lookupNode(oid);
    if (node && TARGET_TYPES.includes(node.asnType)) mibTab().setEditorTarget(index, j, { asn_type: node.asnType });
  };
  return (
    <fieldset className="min-w-0 rounded-md border border-slate-800 p-2">
      <legend className="px-1 text-xs font-medium text-slate-400">{label}</legend>
      <div className="flex flex-col gap-1.5">
        {targets.length === 0 && <p className="text-[11px] text-slate-500">Not mapped: the slider changes no OID of this module.</p>}
        {targets.map((t, j) => {
          const name = j === 0 ? `${label} Target OID` : `${label} Target ${j + 1} OID`;
          return (
            <div key={j} className="grid grid-cols-[minmax(0,1fr)_7.5rem_auto_4.5rem_auto] items-center gap-1.5">
              <input
                aria-label={name}
                className={`${inputClass} font-mono`}
                spellCheck={false}
                placeholder="1.3.6.1.4.1...."
                value={t.oid}
                onChange={(e) => mibTab().setEditorTarget(index, j, { oid: e.target.value })}
                onBlur={(e) => void takeType(j, e.target.value)}
              />
              <select
                aria-label={`${label} Target ${j + 1} Type`}
                className={inputClass}
                value={t.asn_type}
                onChange={(e) => mibTab().setEditorTarget(index, j, { asn_type: e.target.value })}
              >
                {(TARGET_TYPES.includes(t.asn_type) ? TARGET_TYPES : [t.asn_type, ...TARGET_TYPES]).map((ty) => (
                  <option key={ty} value={ty}>
                    {ty}
                  </option>
                ))}
              </select>
              <span className="text-[11px] text-slate-500" aria-hidden="true">
                ×
              </span>
              <input
                aria-label={`${label} Target ${j + 1} Scale`}
                className={`${inputClass} font-mono`}
                inputMode="decimal"
                value={t.scale}
                onChange={(e) => mibTab().setEditorTarget(index, j, { scale: e.target.value })}
              />
              <IconButton label={`Remove ${label} target ${j + 1}`} onClick={() => mibTab().removeEditorTarget(index, j)}>
                <Trash2 size={13} aria-hidden="true" />
              </IconButton>
            </div>
          );
        })}
        <Button size="sm" variant="ghost" className="self-start" onClick={() => mibTab().addEditorTarget(index)}>
          <Plus size={12} aria-hidden="true" />
          Add {label} target
        </Button>
      </div>
    </fieldset>
  );
}

/**
 * Running instances keep the profile they started with until the catalogue
 * is refreshed; after a save the user decides when they take the new one.
 */
export function ApplyProfileOffer() {
  const offer = useMibTab((s) => s.applyOffer);
  const [busy, setBusy] = useState(false);
  if (!offer) return null;
  const { module, names } = offer;
  const apply = async () => {
    setBusy(true);
    try {
      await actions().refreshMibContainer();
      mibTab().setApplyOffer(null);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      role="status"
      data-testid="apply-profile-offer"
      className="mb-3 flex flex-wrap items-center gap-2 rounded-lg border border-emerald-500/40 bg-emerald-950/30 p-2 text-xs text-slate-200"
    >
      <span className="min-w-0 flex-1">
        Saved ./profiles/{module}.yaml. {names.length} instance(s) use {module} ({names.join(', ')}) and keep the previous mapping
        until it is applied.
      </span>
      <Button size="sm" variant="success" disabled={busy} onClick={() => void apply()}>
        Apply to {names.length} instance(s)
      </Button>
      <Button size="sm" variant="ghost" onClick={() => mibTab().setApplyOffer(null)}>
        Not now
      </Button>
    </div>
  );
}
