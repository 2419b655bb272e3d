import type { MIBSnapshot, Profile, TelemetryTarget } from '../types';
import { TELEMETRY_SLIDERS } from './sliders';

/** One target as the editor holds it; the scale stays text until it is saved. */
export interface TargetDraft {
  oid: string;
  asn_type: string;
  scale: string;
}

/** The editor's fields; `targets` holds every target of each of the nine telemetry sliders, in slider order. */
export interface MappingFields {
  displayName: string;
  includeRfc1628: boolean;
  targets: TargetDraft[][];
}

export const MAPPING_KEYS: readonly string[] = TELEMETRY_SLIDERS.map((s) => s.key);

/** The types a telemetry target can be served as. */
export const TARGET_TYPES: readonly string[] = ['Integer', 'Gauge32', 'Counter32', 'TimeTicks', 'Counter64', 'OctetString'];

export function profileFor(snapshot: MIBSnapshot | null, module: string): Profile | null {
  return snapshot?.profiles?.[module] ?? null;
}

function scaleOf(key: string): number {
  return TELEMETRY_SLIDERS.find((s) => s.key === key)?.decimals === 1 ? 10 : 1;
}

/** A fresh target row of a slider: Integer, scaled like the slider's own MIB object. */
export function newTarget(index: number): TargetDraft {
  return { oid: '', asn_type: 'Integer', scale: String(scaleOf(MAPPING_KEYS[index] ?? '')) };
}

function draftOf(t: TelemetryTarget): TargetDraft {
  // The file's defaults: an empty type is Integer, scale 0 is 1.
  return { oid: t.oid ?? '', asn_type: t.asn_type || 'Integer', scale: String(t.scale || 1) };
}

/** The fields as the editor opens them for a module's profile (or its absence). */
export function mappingFields(profile: Profile | null, module: string): MappingFields {
  const display = profile?.display_name?.trim() ? profile.display_name : `${module} Custom Profile`;
  return {
    displayName: display,
    includeRfc1628: profile ? !!profile.include_rfc1628 : true,
    targets: MAPPING_KEYS.map((k) => (profile?.telemetry?.[k] ?? []).map(draftOf)),
  };
}

const OID_TEXT = /^\.?\d+(\.\d+)+$/;

function sameTargets(a: readonly TargetDraft[], b: readonly TargetDraft[]): boolean {
  const norm = (t: TargetDraft) => `${t.oid.trim().replace(/^\./, '')} ${t.asn_type} ${Number(t.scale)}`;
  const kept = (l: readonly TargetDraft[]) => l.filter((t) => t.oid.trim() !== '').map(norm);
  return JSON.stringify(kept(a)) === JSON.stringify(kept(b));
}

/** What stops the fields from being saved, one line per bad target (empty when they can be saved). */
export function mappingProblems(fields: MappingFields): string[] {
  const problems: string[] = [];
  fields.targets.forEach((list, i) => {
    const s = TELEMETRY_SLIDERS[i];
    list.forEach((t, j) => {
      const where = `#${s.n} ${s.label} target ${j + 1}`;
      const oid = t.oid.trim();
      if (oid !== '' && !OID_TEXT.test(oid)) problems.push(`${where}: "${oid}" is not a dotted OID such as 1.3.6.1.4.1.318.1.1.1.3.2.1.0`);
      const scale = Number(t.scale);
      if (t.scale.trim() === '' || !Number.isFinite(scale) || scale <= 0) problems.push(`${where}: the scale must be a number above 0`);
    });
  });
  return problems;
}

/**
 * The profile the editor saves. Only the sliders whose targets differ from
 * what the editor showed (`shown`, by default the profile's own) take the
 * edited list; every other key and every other part of the profile,
 * including keys the page does not know, is carried over unchanged, so the
 * program rewrites only those entries of the file. Rows without an OID are
 * left out.
 */
export function buildProfile(
  module: string,
  existing: Profile | null,
  fields: MappingFields,
  shown: readonly TargetDraft[][] = mappingFields(existing, module).targets,
): Profile {
  const telemetry: Record<string, TelemetryTarget[] | null> = { ...(existing?.telemetry ?? {}) };
  MAPPING_KEYS.forEach((key, i) => {
    const list = fields.targets[i] ?? [];
    if (sameTargets(list, shown[i] ?? [])) return;
    telemetry[key] = list
      .filter((t) => t.oid.trim() !== '')
      .map((t) => ({ oid: t.oid.trim().replace(/^\./, ''), asn_type: t.asn_type, scale: Number(t.scale) }));
  });
  const display = fields.displayName.trim();
  const base = existing ?? {
    static_oids: {},
    states: { power_mode: { oids: [], values: {} }, battery_status: [] },
    alarms: {},
    mode_traps: {},
  };
  return {
    ...base,
    module_name: module,
    display_name: display === '' ? module : display,
    include_rfc1628: fields.includeRfc1628,
    static_oids: base.static_oids ?? {},
    states: base.states ?? { power_mode: { oids: [], values: {} }, battery_status: [] },
    alarms: base.alarms ?? {},
    mode_traps: base.mode_traps ?? {},
    telemetry,
  } as Profile;
}
