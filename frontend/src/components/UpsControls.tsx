// What the unit's controls are doing, beside the power source: a countdown a
// manager (or NUT) started, with its Cancel; a running self-test or runtime
// calibration; whether the utility feeds the unit; and whether the next
// self-test fails.
import { memo } from 'react';
import { Timer } from 'lucide-react';
import { actions } from '../state';
import type { ControlsView } from '../types';
import { Button, Chip, Section, Switch } from './ui';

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
          <span data-testid="countdown" className="flex items-center gap-2">
            <Chip tone="amber" className="font-mono">
              {countdownTitle(countdown.kind)} in {countdown.remaining}s
            </Chip>
            <Button size="sm" variant="secondary" onClick={() => void actions().cancelCountdown(id)}>
              Cancel
            </Button>
          </span>
        )}
        {selfTest && (
          <span className="flex items-center gap-2">
            <Chip tone="blue" className="font-mono">
              <span data-testid="self-test">Self-test running • {selfTest.remaining}s</span>
            </Chip>
            <Button size="sm" variant="secondary" aria-label="Cancel the self-test" onClick={() => void actions().abortSelfTest(id)}>
              Cancel
            </Button>
          </span>
        )}
        {calibration && (
          <span className="flex items-center gap-2">
            <Chip tone="blue" className="font-mono">
              <span data-testid="calibration">Runtime calibration • {calibration.charge}% → 25%</span>
            </Chip>
            <Button
              size="sm"
              variant="secondary"
              aria-label="Cancel the runtime calibration"
              onClick={() => void actions().abortCalibration(id)}
            >
              Cancel
            </Button>
          </span>
        )}
        {!countdown && !selfTest && !calibration && <span>No countdown or self-test running.</span>}
      </div>
    </Section>
  );
});
