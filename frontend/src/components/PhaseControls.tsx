import { memo, useCallback, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { actions } from '../state';
import { call } from '../bridge';
import type { InstanceView, PhaseTelemetry } from '../types';
import { numOr } from '../lib/numbers';
import { TELEMETRY_SLIDERS, type TelemetrySliderSpec } from '../lib/sliders';
import { SliderCard } from './SliderCard';

type PhaseField = 'inputVoltageV' | 'outputVoltageV' | 'outputLoadPct';

const PHASE_FIELDS: readonly PhaseField[] = ['inputVoltageV', 'outputVoltageV', 'outputLoadPct'];
const PHASES = [1, 2, 3] as const;

/**
 * The overall slider's rules for one phase: its row of the UPS-MIB table
 * (".2" for L2) and a number of its own (#1 → 111..113) that names its
 * control, shown as "L2".
 */
function phaseSpec(base: TelemetrySliderSpec, phase: number): TelemetrySliderSpec {
  return {
    ...base,
    n: 100 + base.n * 10 + phase,
    tag: `L${phase}`,
    oidSuffix: base.oidSuffix.replace(/\.1$/, `.${phase}`),
    note: undefined,
  };
}

const ROWS = PHASE_FIELDS.map((field) => {
  const base = TELEMETRY_SLIDERS.find((s) => s.field === field)!;
  return { base, specs: PHASES.map((p) => phaseSpec(base, p)) };
});

async function setPhase(id: string, phase: number, key: string, value: number): Promise<void> {
  try {
    actions().updateInstance(await call<InstanceView>('SetPhaseTelemetry', id, phase, key, value));
  } catch (err) {
    actions().handleBackendError('Phase Update Error', err);
  }
}

/**
 * Each phase's input voltage, output voltage and load on a 3-phase
 * instance, collapsed until asked for. The program keeps each phase's
 * difference from the overall slider, which shows the phases' mean.
 */
export const PhaseControls = memo(function PhaseControls({ id, phases }: { id: string; phases: PhaseTelemetry[] | undefined }) {
  const [open, setOpen] = useState(false);
  if (!phases || phases.length !== 3) return null;
  return (
    <div className="mt-3 border-t border-slate-800 pt-3" data-testid="phase-controls">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1.5 rounded text-xs font-semibold text-slate-300 hover:text-slate-100"
      >
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        Phases
        <span className="font-normal text-slate-500">L1 / L2 / L3 input voltage, output voltage and load</span>
      </button>
      {open && (
        <div className="mt-3 flex flex-col gap-3">
          {ROWS.map(({ base, specs }) => (
            <div key={base.key} role="group" aria-label={`${base.label} per phase`} className="grid min-w-0 grid-cols-1 gap-2 md:grid-cols-3">
              {specs.map((spec, i) => (
                <PhaseSlider key={spec.n} id={id} phase={i + 1} spec={spec} value={numOr(phases[i]?.[base.field as PhaseField], spec.def)} />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
});

const PhaseSlider = memo(function PhaseSlider({ id, phase, spec, value }: { id: string; phase: number; spec: TelemetrySliderSpec; value: number }) {
  const commit = useCallback((v: number) => setPhase(id, phase, spec.key, v), [id, phase, spec.key]);
  const reset = useCallback(() => setPhase(id, phase, spec.key, spec.def), [id, phase, spec.key, spec.def]);
  return <SliderCard spec={spec} value={value} oidSuffix={spec.oidSuffix} onCommit={commit} onReset={reset} />;
});
