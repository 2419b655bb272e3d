import type { Tone } from './tones';

export interface PowerModeInfo {
  mode: 'NORMAL' | 'BYPASS' | 'ON_BATTERY' | 'OUTPUT_OFF';
  title: string;
  pill: string;
  code: number;
  subtitle: string;
  tone: Tone;
}

export const POWER_MODES: readonly PowerModeInfo[] = [
  { mode: 'NORMAL', title: 'Normal / Inverter (3)', pill: 'NORMAL (3)', code: 3, subtitle: 'Online double-conversion from mains', tone: 'green' },
  { mode: 'BYPASS', title: 'Static Bypass (4)', pill: 'BYPASS (4)', code: 4, subtitle: 'Direct utility feed via static bypass', tone: 'amber' },
  { mode: 'ON_BATTERY', title: 'On Battery (5)', pill: 'ON BATTERY (5)', code: 5, subtitle: 'Mains failure (Input 0V) • Discharging', tone: 'amber' },
  { mode: 'OUTPUT_OFF', title: 'Output Off (2)', pill: 'OFF (2)', code: 2, subtitle: 'Output de-energized (Output 0V)', tone: 'red' },
];

/** Unknown or missing modes are shown as NORMAL. */
export function powerModeInfo(mode: string | undefined | null): PowerModeInfo {
  return POWER_MODES.find((m) => m.mode === mode) ?? POWER_MODES[0];
}
