import type { MIBSnapshot, Profile, TelemetryTarget } from '../types';
import { TELEMETRY_SLIDERS } from './sliders';

/** The editor's fields; `targets` follows the order of the nine telemetry sliders. */
export interface MappingFields {
  displayName: string;
  includeRfc1628: boolean;
  targets: string[];
}

export const MAPPING_KEYS: readonly string[] = TELEMETRY_SLIDERS.map((s) => s.key);

export function profileFor(snapshot: MIBSnapshot | null, module: string): Profile | null {
  return snapshot?.profiles?.[module] ?? null;
}

function firstTargetOid(profile: Profile | null, key: string): string {
  return profile?.telemetry?.[key]?.[0]?.oid ?? '';
}

/** The fields as the editor opens them for a module's profile (or its absence). */
export function mappingFields(profile: Profile | null, module: string): MappingFields {
  const display = profile?.display_name?.trim() ? profile.display_name : `${module} Custom Profile`;
  return {
    displayName: display,
    includeRfc1628: profile ? !!profile.include_rfc1628 : true,
    targets: MAPPING_KEYS.map((k) => firstTargetOid(profile, k)),
  };
}

function scaleOf(key: string): number {
  return TELEMETRY_SLIDERS.find((s) => s.key === key)?.decimals === 1 ? 10 : 1;
}

/**
 * The profile the editor saves. A field changes its key only when it holds
 * an OID other than the one the editor showed for that key (`shown`, by
 * default the profile's first targets), and then only the first target's OID:
 * the editor shows just the first target of each list, so anything more would
 * silently drop further targets, types and scales. A key without targets gets
 * one Integer target. Blank fields leave their key as it was; every other
 * part of the profile, including keys the page does not know, is carried over
 * unchanged.
 */
export function buildProfile(
  module: string,
  existing: Profile | null,
  fields: MappingFields,
  shown: readonly string[] = MAPPING_KEYS.map((k) => firstTargetOid(existing, k)),
): Profile {
  const telemetry: Record<string, TelemetryTarget[] | null> = { ...(existing?.telemetry ?? {}) };
  MAPPING_KEYS.forEach((key, i) => {
    const oid = (fields.targets[i] ?? '').trim();
    if (oid === '' || oid === (shown[i] ?? '').trim()) return;
    // The field edits the first target's OID only: its type and scale and
    // every further target (a 3-phase table, a ×10 copy) stay as they were.
    const [first, ...rest] = telemetry[key] ?? [];
    telemetry[key] = first ? [{ ...first, oid }, ...rest] : [{ oid, asn_type: 'Integer', scale: scaleOf(key) }];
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
