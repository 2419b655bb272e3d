import { describe, expect, it } from 'vitest';
import { mibShortLabel } from '../src/lib/mibLabel';
import { powerModeInfo } from '../src/lib/powerModes';
import { fixed } from '../src/lib/numbers';
import {
  DROP_SLIDER,
  LATENCY_SLIDER,
  TELEMETRY_SLIDERS,
  batteryStatusText,
  countRowAlarms,
  isAtDefault,
  severity,
} from '../src/lib/sliders';

const slider = (key: string) => TELEMETRY_SLIDERS.find((s) => s.key === key)!;

describe('slider tones and reset', () => {
  it.each([
    ['input_voltage', 0, 'danger'],
    ['input_voltage', 190, 'warning'],
    ['input_voltage', 230, 'normal'],
    ['input_voltage', 256, 'warning'],
    ['output_load_pct', 85, 'warning'],
    ['output_load_pct', 101, 'danger'],
    ['battery_voltage', 46.0, 'warning'],
    ['battery_voltage', 42.0, 'danger'],
    ['battery_capacity_pct', 5, 'danger'],
    ['temperature_c', 38, 'warning'],
    ['input_frequency', 45, 'normal'],
  ])('%s at %d is %s', (key, v, tone) => {
    expect(severity(slider(key as string), v as number)).toBe(tone);
  });

  it('fault sliders warn above zero and turn red at their limit', () => {
    expect([0, 50, 2000].map((v) => severity(LATENCY_SLIDER, v))).toEqual(['normal', 'warning', 'danger']);
    expect([0, 1, 50].map((v) => severity(DROP_SLIDER, v))).toEqual(['normal', 'warning', 'danger']);
  });

  it('reset is disabled at the default only', () => {
    expect([50.0, 50.1].map((v) => isAtDefault(slider('input_frequency'), v))).toEqual([true, false]);
    expect([230, 231].map((v) => isAtDefault(slider('input_voltage'), v))).toEqual([true, false]);
  });

  it('rounds halves away from zero', () => {
    expect([fixed(2.5, 0), fixed(-2.5, 0), fixed(54.45, 1), fixed(0.25, 1)]).toEqual(['3', '-3', '54.5', '0.3']);
  });
});

describe('labels', () => {
  it.each([
    ['UPS-MIB', 'RFC1628'],
    [' ups-mib ', 'RFC1628'],
    ['MY-RFC1628-COPY', 'RFC1628'],
    ['SOCOMECUPS-MIB', 'NV8'],
    ['NetVision-MIB', 'NV7'],
    ['PowerNet-MIB', 'APC'],
    ['XUPS-MIB', 'EATON'],
    ['CPS-MIB', 'CPS-MIB'],
    ['RIELLOUPS-MIB', 'RIELLOUPS-'],
    ['', 'RFC1628'],
  ])('module %j is shown as %s', (m, label) => {
    expect(mibShortLabel(m)).toBe(label);
  });

  it('shows unknown power modes as NORMAL', () => {
    expect(powerModeInfo('WEIRD').pill).toBe('NORMAL (3)');
    expect(powerModeInfo('OUTPUT_OFF')).toMatchObject({ pill: 'OFF (2)', tone: 'red' });
  });

  it('adds the vendor code to the battery status for NetVision modules', () => {
    expect(batteryStatusText('LOW', 'NV8')).toBe('batteryLow (3) • NV8: 6 Low');
    expect(batteryStatusText('DISCHARGING', 'NV7')).toBe('batteryNormal (2) • Discharging • NV7: 5 Discharging');
    expect(batteryStatusText(undefined, 'APC')).toBe('batteryNormal (2)');
  });

  it('does not count BATTERY_DEPLETED, which has no alarm row', () => {
    expect(countRowAlarms(['BATTERY_DEPLETED', 'BATTERY_LOW', 'EPO_ACTIVE'])).toBe(2);
  });
});
