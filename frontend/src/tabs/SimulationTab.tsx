import { memo, useCallback } from 'react';
import {
  Activity,
  BellRing,
  ChevronLeft,
  ChevronRight,
  Cpu,
  Pause,
  Play,
  RotateCcw,
  Send,
  SlidersHorizontal,
  Zap,
} from 'lucide-react';
import { usePage, actions } from '../state';
import type { InstanceView, PhysicsConfig, PlaybookState, Scenario, StateSnapshot, TelemetrySnapshot } from '../types';
import { POWER_MODES, powerModeInfo } from '../lib/powerModes';
import { mibShortLabel } from '../lib/mibLabel';
import { numOr, roundHalfAway } from '../lib/numbers';
import {
  ALARMS,
  PHYSICS_SLIDERS,
  TELEMETRY_SLIDERS,
  batteryStatusText,
  countRowAlarms,
  type TelemetrySliderSpec,
} from '../lib/sliders';
import { cardTint, textTone } from '../lib/tones';
import { SliderCard } from '../components/SliderCard';
import { PhaseControls } from '../components/PhaseControls';
import { UpsControls } from '../components/UpsControls';
import { Button, Chip, Section, Switch, cx, inputClass } from '../components/ui';

// Each section takes only the parts of the view it shows; unchanged parts keep
// their identity across ticks, so the memoised sections skip re-rendering.
export function SimulationTab({ view }: { view: InstanceView }) {
  const snap = view.snapshot;
  return (
    <div className="flex flex-col gap-4">
      <PowerSource id={view.id} mibModule={view.mibModule} snap={snap} />
      <UpsControls id={view.id} controls={view.controls} />
      <div className="grid grid-cols-1 gap-4 2xl:grid-cols-[minmax(0,2fr)_minmax(0,1fr)]">
        <TelemetrySliders id={view.id} telemetry={snap?.telemetry} />
        <Alarms id={view.id} active={snap?.activeAlarms} />
      </div>
      <Automation
        id={view.id}
        operatingMode={snap?.operatingMode}
        playbook={view.playbookState}
        physics={view.physicsConfig}
      />
    </div>
  );
}

const PowerSource = memo(function PowerSource({
  id,
  mibModule,
  snap,
}: {
  id: string;
  mibModule: string;
  snap: StateSnapshot | null;
}) {
  const current = powerModeInfo(snap?.powerMode).mode;
  const secondsOnBattery = numOr(snap?.telemetry?.secondsOnBattery, 0);
  return (
    <Section
      icon={<Zap size={15} className="text-blue-400" aria-hidden="true" />}
      title={
        <span className="flex flex-wrap items-center gap-2">
          Power Source Selector
          <Chip tone="grey" className="font-mono font-medium">
            upsOutputSource .1.3.6.1.2.1.33.1.4.1.0
          </Chip>
        </span>
      }
      right={
        <>
          <span className="text-slate-400">
            Battery Status:{' '}
            <span className="font-mono font-semibold text-slate-200">
              {batteryStatusText(snap?.batteryStatus, mibShortLabel(mibModule))}
            </span>
          </span>
          <span className="text-slate-400">
            Seconds on Battery:{' '}
            <span className={cx('font-mono font-semibold', secondsOnBattery > 0 ? 'text-amber-400' : 'text-slate-200')}>
              {secondsOnBattery}s
            </span>
          </span>
        </>
      }
    >
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 xl:grid-cols-4">
        {POWER_MODES.map((m) => {
          const active = m.mode === current;
          return (
            <button
              key={m.mode}
              type="button"
              aria-pressed={active}
              onClick={() => void actions().setPowerMode(id, m.mode)}
              className={cx(
                'flex min-w-0 flex-col items-start gap-1 rounded-lg border p-3 text-left transition-colors',
                active ? cardTint[m.tone] : 'border-slate-800 bg-slate-950/40 hover:border-slate-600',
              )}
            >
              <span className="flex w-full items-start justify-between gap-2">
                <span className={cx('min-w-0 text-sm font-bold leading-tight', active ? textTone[m.tone] : 'text-slate-200')}>{m.title}</span>
                {active ? (
                  <Chip tone={m.tone}>ACTIVE</Chip>
                ) : (
                  <span className="shrink-0 font-mono text-[10px] text-slate-500">Code {m.code}</span>
                )}
              </span>
              <span className="text-[11px] text-slate-400">{m.subtitle}</span>
            </button>
          );
        })}
      </div>
    </Section>
  );
});

const TelemetrySliders = memo(function TelemetrySliders({ id, telemetry }: { id: string; telemetry: TelemetrySnapshot | undefined }) {
  return (
    <Section
      icon={<SlidersHorizontal size={15} className="text-blue-400" aria-hidden="true" />}
      title="Core Telemetry Sliders (#1 – #9)"
      right={
        <Button size="sm" onClick={() => void actions().resetAllTelemetry(id)}>
          <RotateCcw size={12} aria-hidden="true" />
          Reset All Sliders
        </Button>
      }
    >
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
        {TELEMETRY_SLIDERS.map((spec) => (
          <TelemetrySlider key={spec.key} id={id} spec={spec} value={numOr(telemetry?.[spec.field], spec.def)} />
        ))}
      </div>
      <PhaseControls id={id} phases={telemetry?.phases} />
    </Section>
  );
});

const TelemetrySlider = memo(function TelemetrySlider({
  id,
  spec,
  value,
}: {
  id: string;
  spec: TelemetrySliderSpec;
  value: number;
}) {
  const commit = useCallback((v: number) => actions().setTelemetrySlider(id, spec.key, v), [id, spec.key]);
  const reset = useCallback(() => actions().resetTelemetrySlider(id, spec.key), [id, spec.key]);
  return <SliderCard spec={spec} value={value} oidSuffix={spec.oidSuffix} onCommit={commit} onReset={reset} />;
});

const Alarms = memo(function Alarms({ id, active: activeOrNull }: { id: string; active: string[] | null | undefined }) {
  const active = activeOrNull ?? [];
  const count = countRowAlarms(active);
  return (
    <Section
      icon={<BellRing size={15} className={count > 0 ? 'text-red-400' : 'text-slate-500'} aria-hidden="true" />}
      title={`Active Alarms (${count}/8)`}
      right={
        <>
          <Button
            size="sm"
            title="Dispatch test SNMP Trap to all configured Trap receivers"
            onClick={() => void actions().sendTestTrap(id)}
          >
            <Send size={12} aria-hidden="true" />
            Test Trap
          </Button>
          <Button size="sm" variant="success" onClick={() => void actions().resetAllAlarms(id)}>
            Reset All (Normal)
          </Button>
        </>
      }
    >
      <ul className="grid grid-cols-1 gap-2 md:grid-cols-2 2xl:grid-cols-1">
        {ALARMS.map((a, i) => {
          const on = active.includes(a.key);
          const toggle = () => void actions().setAlarm(id, a.key, !on);
          return (
            <li
              key={a.key}
              onClick={toggle}
              className={cx(
                'flex cursor-pointer items-center gap-3 rounded-lg border px-3 py-2 transition-colors',
                on ? cardTint.red : 'border-slate-800 bg-slate-950/40 hover:border-slate-600',
              )}
            >
              <div className="min-w-0 flex-1">
                <div className={cx('truncate text-[13px] font-semibold', on ? 'text-red-300' : 'text-slate-200')}>
                  {i + 1}. {a.title}
                </div>
                <div className="truncate font-mono text-[10px] text-slate-500">{a.object}</div>
              </div>
              <Switch checked={on} tone="red" label={a.title} onChange={() => toggle()} />
            </li>
          );
        })}
      </ul>
    </Section>
  );
});

const Automation = memo(function Automation({
  id,
  operatingMode,
  playbook,
  physics,
}: {
  id: string;
  operatingMode: string | undefined;
  playbook: PlaybookState | undefined;
  physics: PhysicsConfig | undefined;
}) {
  return (
    <Section
      icon={<Cpu size={15} className="text-blue-400" aria-hidden="true" />}
      title="Automation — Sequential Playbooks & Physics / Chaos (#10 – #13)"
      right={
        <span className="text-slate-400">
          Engine Mode:{' '}
          <span className="font-mono font-semibold text-blue-300">{operatingMode || 'MANUAL'}</span>
        </span>
      }
    >
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        <Playbooks id={id} state={playbook} />
        <Physics id={id} cfg={physics} />
      </div>
    </Section>
  );
});

function Playbooks({ id, state }: { id: string; state: PlaybookState | undefined }) {
  const scenarios = usePage((s) => s.scenarios);
  const scenariosLoading = usePage((s) => s.scenariosLoading);
  const loadedId = state?.scenarioId ?? '';
  const loaded = loadedId !== '';
  const shown: Scenario | undefined = scenarios.find((sc) => sc.id === loadedId) ?? scenarios[0];
  const steps = shown?.steps ?? [];
  const playing = !!state?.playing;

  const load = (sc: Scenario | undefined) => (sc ? actions().selectPlaybook(id, sc.id, sc.name) : Promise.resolve(false));

  return (
    <div className="flex min-w-0 flex-col gap-2 rounded-lg border border-slate-800 bg-slate-950/40 p-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="flex items-center gap-2 text-[13px] font-semibold text-slate-100">
          <Activity size={14} className="text-violet-400" aria-hidden="true" />
          Sequential Playbook Scenarios (./scenarios/*.yaml)
        </h3>
        {loaded && (
          <Chip tone={playing ? 'green' : state?.completed ? 'blue' : 'grey'} className="font-mono">
            Step {numOr(state?.stepIndex, 0) + 1}/{numOr(state?.totalSteps, 0)}
            {playing ? ` • ${numOr(state?.stepRemainingSec, 0)}s` : state?.completed ? ' • Completed' : ' • Paused'}
          </Chip>
        )}
      </div>
      <div className="flex gap-2">
        <select
          aria-label="Playbook scenario"
          className={inputClass}
          value={shown?.id ?? ''}
          disabled={scenarios.length === 0}
          onChange={(e) => {
            void load(scenarios.find((x) => x.id === e.target.value));
          }}
        >
          {scenarios.length === 0 ? (
            <option value="">{scenariosLoading ? 'Loading scenarios...' : 'No scenarios found in ./scenarios/'}</option>
          ) : (
            scenarios.map((sc) => (
              <option key={sc.id} value={sc.id}>
                {sc.name} ({sc.file_name})
              </option>
            ))
          )}
        </select>
        <Button size="md" disabled={!shown} onClick={() => void load(shown)}>
          Load Step 1
        </Button>
      </div>
      {shown?.description && <p className="text-[11px] leading-snug text-slate-400">{shown.description}</p>}
      <ol className="max-h-40 min-h-0 overflow-y-auto rounded-md border border-slate-800 bg-slate-950/60 p-1 text-[11px]">
        {steps.map((st, i) => {
          const current = loaded && shown?.id === loadedId && i === numOr(state?.stepIndex, -1);
          return (
            <li
              key={i}
              aria-current={current ? 'step' : undefined}
              className={cx(
                'flex items-center gap-2 rounded px-2 py-1',
                current ? 'bg-blue-500/20 text-blue-200 ring-1 ring-blue-500/50' : 'text-slate-300',
              )}
            >
              <span className="w-6 shrink-0 font-mono text-slate-500">#{i + 1}</span>
              <span className="min-w-0 flex-1 truncate">{st.name}</span>
              {st.power_mode && <span className="shrink-0 font-mono text-[10px] text-slate-400">{st.power_mode}</span>}
              <span className="w-10 shrink-0 text-right font-mono text-slate-500">{st.duration_sec}s</span>
            </li>
          );
        })}
      </ol>
      <div className="flex flex-wrap items-center gap-2">
        <Button
          size="sm"
          disabled={!shown}
          onClick={() => void (loaded ? actions().controlPlaybook(id, 'prev') : load(shown))}
        >
          <ChevronLeft size={12} aria-hidden="true" />
          Prev
        </Button>
        <Button
          size="sm"
          variant={playing ? 'warning' : 'success'}
          disabled={!shown}
          onClick={async () => {
            if (!loaded) {
              if (await load(shown)) await actions().controlPlaybook(id, 'play');
            } else {
              await actions().controlPlaybook(id, playing ? 'pause' : 'play');
            }
          }}
        >
          {playing ? <Pause size={12} aria-hidden="true" /> : <Play size={12} aria-hidden="true" />}
          {playing ? 'Pause' : 'Play'}
        </Button>
        <Button
          size="sm"
          disabled={!shown}
          onClick={() => void (loaded ? actions().controlPlaybook(id, 'next') : load(shown))}
        >
          Next Step
          <ChevronRight size={12} aria-hidden="true" />
        </Button>
        <Button
          size="sm"
          variant="ghost"
          className="ml-auto"
          onClick={() => {
            if (loaded) void actions().controlPlaybook(id, 'reset');
          }}
        >
          <RotateCcw size={12} aria-hidden="true" />
          Reset
        </Button>
      </div>
    </div>
  );
}

const PHYSICS_DEFAULTS: PhysicsConfig = {
  autoBatteryDischarge: false,
  gridAndLoadJitter: false,
  chaosMode: false,
  inputVoltageJitterV: 5,
  loadFluctuationPct: 3,
  batteryDischargeRatePctPerMin: 6,
  chaosIntervalSec: 30,
};

const PHYSICS_SWITCHES: { field: 'autoBatteryDischarge' | 'gridAndLoadJitter' | 'chaosMode'; label: string }[] = [
  { field: 'autoBatteryDischarge', label: 'Auto Battery Discharge / Charge' },
  { field: 'gridAndLoadJitter', label: 'Grid Voltage & Load Jitter' },
  { field: 'chaosMode', label: 'Chaos Mode (Random Incidents)' },
];

function Physics({ id, cfg }: { id: string; cfg: PhysicsConfig | undefined }) {
  const current: PhysicsConfig = { ...PHYSICS_DEFAULTS, ...(cfg ?? {}) };
  const send = (patch: Partial<PhysicsConfig>) => actions().setPhysicsConfig(id, { ...current, ...patch });
  return (
    <div className="flex min-w-0 flex-col gap-2 rounded-lg border border-slate-800 bg-slate-950/40 p-3">
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-3 xl:grid-cols-1 2xl:grid-cols-3">
        {PHYSICS_SWITCHES.map(({ field, label }) => {
          const on = !!current[field];
          return (
            <label
              key={field}
              className={cx(
                'flex cursor-pointer items-center gap-2 rounded-md border px-2.5 py-2 text-xs font-medium',
                on ? 'border-amber-500/60 bg-amber-500/10 text-amber-200' : 'border-slate-800 text-slate-300 hover:border-slate-600',
              )}
            >
              <input
                type="checkbox"
                checked={on}
                onChange={(e) => void send({ [field]: e.target.checked })}
                className="h-3.5 w-3.5 shrink-0 accent-amber-400"
              />
              <span className="min-w-0">{label}</span>
            </label>
          );
        })}
      </div>
      <div className="grid grid-cols-1 gap-2 md:grid-cols-2 xl:grid-cols-1 2xl:grid-cols-2">
        {(Object.keys(PHYSICS_SLIDERS) as (keyof typeof PHYSICS_SLIDERS)[]).map((field) => {
          const spec = PHYSICS_SLIDERS[field];
          return (
            <SliderCard
              key={field}
              spec={spec}
              value={roundHalfAway(numOr(current[field], spec.def))}
              onCommit={(v) => send({ [field]: v })}
              onReset={() => send({ [field]: spec.def })}
            />
          );
        })}
      </div>
    </div>
  );
}
