// What the unit's controls are doing, beside the power source: a countdown a
// manager (or NUT) started, with its Cancel; a running self-test or runtime
// calibration; whether the utility feeds the unit; and whether the next
// self-test fails.
import { memo, type ReactNode } from 'react';
import { Timer } from 'lucide-react';
import { actions } from '../state';
import type { ControlsView } from '../types';
import { Button, Chip, Section, Switch } from './ui';
import type { Tone } from '../lib/tones';

const COUNTDOWN_TITLE: Record<string, string> = {
  shutdown: 'Shutdown',
  startup: 'Startup',
  reboot: 'Reboot',
  sleep: 'Sleep',
  'load shed': 'Load shed',
  bypass: 'Bypass',
};

export function countdownTitle(kind: string): string {
  return COUNTDOWN_TITLE[kind] ?? kind;
}

// Something under way, with the Cancel that stops it.
function Running({
  testId,
  tone,
  cancelLabel,
  onCancel,
  children,
}: {
  testId?: string;
  tone: Tone;
  cancelLabel?: string;
  onCancel: () => void;
  children: ReactNode;
}) {
  return (
    <span data-testid={testId} className="flex items-center gap-2">
      <Chip tone={tone} className="font-mono">
        {children}
      </Chip>
      <Button size="sm" variant="secondary" aria-label={cancelLabel} onClick={onCancel}>
        Cancel
      </Button>
    </span>
  );
}

export const UpsControls = memo(function UpsControls({ id, controls }: { id: string; controls: ControlsView | undefined }) {
  if (!controls) return null;
  const { countdown, selfTest, calibration } = controls;
  return (
    <Section
      icon={<Timer size={15} className="text-amber-400" aria-hidden="true" />}
      title="UPS Controls"
      right={
        <>
          <span className="flex items-center gap-2 text-slate-300">
            <Switch
              checked={controls.utilityPresent}
              onChange={(present) => void actions().setUtilityPresent(id, present)}
              label="Utility present"
            />
            Utility present
          </span>
          <span className="flex items-center gap-2 text-slate-300">
            <Switch
              checked={controls.failNextTest}
              onChange={(fail) => void actions().setFailNextTest(id, fail)}
              label="Fail the next self-test"
              tone="red"
            />
            Fail the next self-test
          </span>
        </>
      }
    >
      <div className="flex flex-wrap items-center gap-3 text-xs text-slate-400">
        {countdown && (
          <Running testId="countdown" tone="amber" onCancel={() => void actions().cancelCountdown(id)}>
            {countdownTitle(countdown.kind)} in {countdown.remaining}s
          </Running>
        )}
        {selfTest && (
          <Running tone="blue" cancelLabel="Cancel the self-test" onCancel={() => void actions().abortSelfTest(id)}>
            <span data-testid="self-test">Self-test running • {selfTest.remaining}s</span>
          </Running>
        )}
        {calibration && (
          <Running tone="blue" cancelLabel="Cancel the runtime calibration" onCancel={() => void actions().abortCalibration(id)}>
            <span data-testid="calibration">Runtime calibration • {calibration.charge}% → 25%</span>
          </Running>
        )}
        {!countdown && !selfTest && !calibration && <span>No countdown or self-test running.</span>}
      </div>
    </Section>
  );
});
