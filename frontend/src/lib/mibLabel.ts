/** The short vendor tag shown in brackets beside an instance. */
export function mibShortLabel(moduleName: string | undefined | null): string {
  const trimmed = (moduleName ?? '').trim();
  const up = trimmed.toUpperCase();
  if (up === 'UPS-MIB' || up.includes('RFC1628')) return 'RFC1628';
  if (up === 'SOCOMECUPS-MIB') return 'NV8';
  if (up.includes('NETVISION')) return 'NV7';
  if (up.includes('POWERNET')) return 'APC';
  if (up.includes('XUPS')) return 'EATON';
  if (trimmed === '') return 'RFC1628';
  return trimmed.length <= 10 ? trimmed : trimmed.slice(0, 10);
}
