import { useEffect, useState } from 'react';
import { usePage, actions } from '../state';
import { moduleOptions, STANDARD_MODULE } from '../lib/mibCatalogue';
import { portProblem } from '../lib/network';
import { Dialog } from './Dialog';
import { Field, inputClass } from './ui';

/** Asks for the new instance's module, phases, name and port; the port is one the program found free. */
export function AddInstanceDialog({ onClose }: { onClose: () => void }) {
  const snapshot = usePage((s) => s.mibSnapshot);
  const instances = usePage((s) => s.rackState?.instances);
  const [module, setModule] = useState(STANDARD_MODULE);
  const [phases, setPhases] = useState(1);
  const [name, setName] = useState('');
  const [port, setPort] = useState('');
  const [busy, setBusy] = useState(false);
  const taken = (instances ?? []).some((v) => v.name === name.trim());

  useEffect(() => {
    let live = true;
    void actions()
      .suggestPort()
      .then((p) => {
        if (live && p !== null) setPort((cur) => (cur === '' ? String(p) : cur));
      });
    return () => {
      live = false;
    };
  }, []);

  const problem = taken
    ? `A Virtual UPS named "${name.trim()}" already exists`
    : port.trim() === ''
      ? null
      : portProblem(port);
  const add = async () => {
    setBusy(true);
    try {
      const ok = await actions().addInstance({ name: name.trim(), mibModule: module, phases, port: port.trim() === '' ? 0 : Number(port) });
      if (ok) onClose();
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title="Add Virtual UPS" confirmLabel="Add Virtual UPS" busy={busy} disabled={problem !== null} onConfirm={() => void add()} onCancel={onClose}>
      <Field label="Vendor MIB Module">
        <select className={inputClass} value={module} onChange={(e) => setModule(e.target.value)}>
          {moduleOptions(snapshot, module).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Phases">
        <select className={inputClass} value={phases} onChange={(e) => setPhases(Number(e.target.value))}>
          <option value={1}>1-phase</option>
          <option value={3}>3-phase</option>
        </select>
      </Field>
      <Field label="Name">
        <input className={inputClass} value={name} maxLength={64} placeholder="next free UPS-NN" onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="UDP Port">
        <input
          className={`${inputClass} font-mono`}
          type="number"
          min={1}
          max={65535}
          value={port}
          placeholder="next free port"
          onChange={(e) => setPort(e.target.value)}
        />
      </Field>
      {problem && (
        <p role="alert" data-testid="add-problem" className="text-red-300">
          {problem}
        </p>
      )}
    </Dialog>
  );
}
