import type { FileStatus, MIBSnapshot } from '../types';

export const STANDARD_MODULE = 'UPS-MIB';
const STANDARD_LABEL = 'UPS-MIB — IETF Standard RFC 1628';

export interface ModuleOption {
  value: string;
  label: string;
}

/**
 * Options of the module selector: UPS-MIB first, then every other catalogue
 * module in the order received. A module whose display name is only its own
 * name (no profile names it) reads as the bare name.
 */
export function moduleOptions(snapshot: MIBSnapshot | null, current: string): ModuleOption[] {
  const modules = snapshot?.modules ?? {};
  const names = [STANDARD_MODULE, ...Object.keys(modules).filter((m) => m !== STANDARD_MODULE)];
  if (current && !names.includes(current)) names.push(current);
  return names.map((name) => {
    const def = modules[name];
    const display = def?.displayName?.trim() ?? '';
    if (display && display !== name) return { value: name, label: `${name} — ${display}` };
    if (!def && name === STANDARD_MODULE) return { value: name, label: STANDARD_LABEL };
    return { value: name, label: name };
  });
}

export function isFileOk(f: FileStatus): boolean {
  return f.status === 'OK';
}

export function fileCountsText(f: FileStatus): string {
  const s = f.scalarCount ?? 0;
  const c = f.columnCount ?? 0;
  const n = f.notificationCount ?? 0;
  return `${s + c + n} OID defs (${s}S/${c}C/${n}T)`;
}

export function fileErrorText(f: FileStatus): string {
  return f.error?.trim() ? f.error : 'Failed to parse SMIv1/SMIv2 module';
}

export function switchedDetail(name: string, module: string, phases: number, oidCount: number): string {
  return `${name} → ${module} (${phases}-Phase • ${oidCount} OIDs)`;
}
