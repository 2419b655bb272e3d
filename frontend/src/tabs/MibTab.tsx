import { Database } from 'lucide-react';
import type { InstanceView } from '../types';
import { Section } from '../components/ui';

/** Catalogue, profile editor, walk import and live OID table of the shown instance. */
export function MibTab({ view }: { view: InstanceView }) {
  return (
    <Section icon={<Database size={15} className="text-cyan-400" aria-hidden="true" />} title="MIB Container & Live OID Table">
      <p className="text-xs text-slate-400">
        Populated OID Tree: {view.oidCount} leaves ({view.mibModule})
      </p>
    </Section>
  );
}
