import type { TelemetrySnapshot } from '../types';
import type { Tone } from './tones';

export type Severity = 'normal' | 'warning' | 'danger';

export const severityTone: Record<Severity, Tone> = { normal: 'blue', warning: 'amber', danger: 'red' };

export interface SliderSpec {
  n: number;
  /** Shown in place of "#n" (a phase's slider reads "L2"). */
  tag?: string;
  label: string;
  note?: string;
  unit: string;
  prefix?: string;
  min: number;
  max: number;
  step: number;
  def: number;
  decimals: number;
  /** Danger is tested before warning. */
  danger?: (v: number) => boolean;
  warning?: (v: number) => boolean;
}

export interface TelemetrySliderSpec extends SliderSpec {
  key: string;
  oidSuffix: string;
  field: keyof TelemetrySnapshot;
}

export const TELEMETRY_SLIDERS: readonly TelemetrySliderSpec[] = [
  { n: 1, key: 'input_voltage', field: 'inputVoltageV', label: 'Input Voltage', oidSuffix: '.3.3.1.3.1', unit: 'V', min: 0, max: 280, step: 1, def: 230, decimals: 0, warning: (v) => v < 195 || v > 255, danger: (v) => v === 0 },
  { n: 2, key: 'input_frequency', field: 'inputFrequencyHz', label: 'Input Frequency', oidSuffix: '.3.3.1.2.1', unit: 'Hz', min: 45, max: 65, step: 0.1, def: 50, decimals: 1, note: 'scaled ×10' },
  { n: 3, key: 'output_voltage', field: 'outputVoltageV', label: 'Output Voltage', oidSuffix: '.4.4.1.2.1', unit: 'V', min: 0, max: 260, step: 1, def: 230, decimals: 0, warning: (v) => v < 210 || v > 245, danger: (v) => v === 0 },
  { n: 4, key: 'output_frequency', field: 'outputFrequencyHz', label: 'Output Frequency', oidSuffix: '.4.2.0', unit: 'Hz', min: 45, max: 65, step: 0.1, def: 50, decimals: 1, note: 'scaled ×10' },
  { n: 5, key: 'output_load_pct', field: 'outputLoadPct', label: 'Output Load', oidSuffix: '.4.4.1.5.1', unit: '%', min: 0, max: 150, step: 1, def: 42, decimals: 0, warning: (v) => v >= 85, danger: (v) => v > 100 },
  { n: 6, key: 'battery_capacity_pct', field: 'batteryCapacityPct', label: 'Battery Capacity', oidSuffix: '.2.4.0', unit: '%', min: 0, max: 100, step: 1, def: 100, decimals: 0, warning: (v) => v <= 20, danger: (v) => v <= 5 },
  { n: 7, key: 'battery_voltage', field: 'batteryVoltageV', label: 'Battery Voltage', oidSuffix: '.2.5.0', unit: 'V', min: 36, max: 60, step: 0.1, def: 54.5, decimals: 1, note: 'scaled ×10', warning: (v) => v <= 46, danger: (v) => v <= 42 },
  { n: 8, key: 'battery_runtime_min', field: 'batteryRuntimeMin', label: 'Estimated Runtime', oidSuffix: '.2.3.0', unit: 'min', min: 1, max: 180, step: 1, def: 45, decimals: 0, warning: (v) => v <= 10, danger: (v) => v <= 5 },
  { n: 9, key: 'temperature_c', field: 'temperatureC', label: 'UPS Temperature', oidSuffix: '.2.7.0', unit: '°C', min: 15, max: 75, step: 1, def: 26, decimals: 0, warning: (v) => v >= 38, danger: (v) => v >= 45 },
];

export const PHYSICS_SLIDERS = {
  inputVoltageJitterV: { n: 10, label: 'Input Voltage Jitter', note: '±V grid fluctuation', unit: 'V', prefix: '±', min: 0, max: 15, step: 1, def: 5, decimals: 0 },
  loadFluctuationPct: { n: 11, label: 'Load Fluctuation', note: '±% dynamic IT load', unit: '%', prefix: '±', min: 0, max: 20, step: 1, def: 3, decimals: 0 },
  batteryDischargeRatePctPerMin: { n: 12, label: 'Battery Discharge Rate', note: 'Auto BATTERY_LOW ≤ 20%', unit: '%/min', min: 1, max: 20, step: 1, def: 6, decimals: 0 },
  chaosIntervalSec: { n: 13, label: 'Chaos Incident Interval', note: 'Random faults & blackouts', unit: 'sec', min: 5, max: 120, step: 5, def: 30, decimals: 0 },
} satisfies Record<string, SliderSpec>;

export const LATENCY_SLIDER: SliderSpec = { n: 14, label: 'SNMP Response Latency', note: 'Simulated WAN / satellite delay', unit: 'ms', min: 0, max: 5000, step: 50, def: 0, decimals: 0, warning: (v) => v > 0, danger: (v) => v >= 2000 };
export const DROP_SLIDER: SliderSpec = { n: 15, label: 'UDP Packet Drop', note: 'Simulated lossy link %', unit: '%', min: 0, max: 100, step: 1, def: 0, decimals: 0, warning: (v) => v > 0, danger: (v) => v >= 50 };
export const MQTT_INTERVAL_SLIDER: SliderSpec = { n: 16, label: 'MQTTS Publish Interval', note: 'Periodic JSON snapshot', unit: 'sec', min: 1, max: 60, step: 1, def: 5, decimals: 0 };

export function severity(spec: SliderSpec, v: number): Severity {
  if (spec.danger?.(v)) return 'danger';
  if (spec.warning?.(v)) return 'warning';
  return 'normal';
}

/** Reset stays disabled while the shown value is practically the default. */
export function isAtDefault(spec: SliderSpec, v: number): boolean {
  return Math.abs(v - spec.def) < (spec.decimals > 0 ? 0.04 : 0.4) + 1e-9;
}

export const ALARMS: readonly { key: string; title: string; object: string }[] = [
  { key: 'BATTERY_LOW', title: 'Battery Low (Code 3)', object: 'upsAlarmLowBattery' },
  { key: 'BATTERY_FAULT', title: 'Battery Failure (NV7 Code 6)', object: 'upsAlarmBatteryBad' },
  { key: 'OVERLOAD', title: 'Output Overload', object: 'upsAlarmOutputOverload' },
  { key: 'OVERTEMP', title: 'UPS Overtemperature', object: 'upsAlarmTempBad' },
  { key: 'CHARGER_FAILURE', title: 'Charger Failure', object: 'upsAlarmChargerFailed' },
  { key: 'BYPASS_BAD', title: 'Bypass Out of Range', object: 'upsAlarmBypassBad' },
  { key: 'FAN_FAILURE', title: 'Fan Failure', object: 'upsAlarmFanFailure' },
  { key: 'EPO_ACTIVE', title: 'EPO Active', object: 'Emergency Power Off' },
];

/** Active alarms that have a row; BATTERY_DEPLETED has none and is not counted. */
export function countRowAlarms(active: string[]): number {
  return ALARMS.filter((a) => active.includes(a.key)).length;
}

const BATTERY_TEXT: Record<string, [string, string, string]> = {
  NORMAL: ['batteryNormal (2)', 'NV7: 2 Normal', 'NV8: 2 Normal'],
  LOW: ['batteryLow (3)', 'NV7: 3 Low', 'NV8: 6 Low'],
  DEPLETED: ['batteryDepleted (4)', 'NV7: 4 Depleted', 'NV8: 7 Depleted'],
  DISCHARGING: ['batteryNormal (2) • Discharging', 'NV7: 5 Discharging', 'NV8: 5 Discharging'],
  FAULT: ['batteryUnknown (1) • Fault', 'NV7: 6 Failure', 'NV8: 8 Failure'],
};

export function batteryStatusText(condition: string | undefined, shortLabel: string): string {
  const row = BATTERY_TEXT[condition || 'NORMAL'] ?? BATTERY_TEXT.NORMAL;
  if (shortLabel === 'NV7') return `${row[0]} • ${row[1]}`;
  if (shortLabel === 'NV8') return `${row[0]} • ${row[2]}`;
  return row[0];
}
