import type { OIDNode, OIDTablePage } from '../types';

/** Rows per page of the live OID table (the `limit` of GetOIDTable). */
export const OID_PAGE_SIZE = 150;

/** The value's text form: numbers in decimal, text as it is, nothing for no value. */
export function valueText(v: OIDNode['value'] | undefined): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

/** What the "Live Value" cell shows: enumeration label, or the value with its units. */
export function displayValue(node: Pick<OIDNode, 'value' | 'enums' | 'units'>): string {
  if (node.value === null || node.value === undefined) return '—';
  if (node.enums?.length && typeof node.value === 'number') {
    const opt = node.enums.find((e) => e.value === node.value);
    if (opt) return `${opt.label} (${opt.value})`;
  }
  const text = valueText(node.value);
  return node.units ? `${text} (${node.units})` : text;
}

const NUMERIC_TYPE_WORDS = ['integer', 'gauge', 'counter', 'timeticks', 'unsigned'];

export function isNumericType(asnType: string | undefined): boolean {
  const t = (asnType ?? '').toLowerCase();
  return NUMERIC_TYPE_WORDS.some((w) => t.includes(w));
}

/** What an override of a node's type accepts: its value to send, or what is wrong with the text. */
export type OverrideInput = { value: number | string } | { error: string };

// Whole numbers each numeric type can carry (SNMP's INTEGER is 32-bit).
const NUMBER_RANGES: [string, bigint, bigint][] = [
  ['integer', -2147483648n, 2147483647n],
  ['counter64', 0n, 18446744073709551615n],
  ['', 0n, 4294967295n], // Gauge32, Counter32, TimeTicks, Unsigned32
];

function numberInput(asnType: string, text: string): OverrideInput {
  const t = asnType.toLowerCase();
  const [, lo, hi] = NUMBER_RANGES.find(([w]) => t.includes(w))!;
  const shown = `${asnType} takes a whole number from ${lo} to ${hi}`;
  if (!/^[+-]?\d+$/.test(text)) return { error: `${shown}; "${text}" is not one` };
  const n = BigInt(text);
  if (n < lo || n > hi) return { error: `${shown}; ${text} is out of range` };
  return { value: n >= BigInt(Number.MIN_SAFE_INTEGER) && n <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(n) : n.toString() };
}

/**
 * Checks an override's text against the node's type before it is sent: whole
 * numbers within range for the numeric types, a dotted quad for IpAddress, a
 * dotted OID for ObjectIdentifier, any text for strings. The program checks
 * the same again.
 */
export function parseOverride(asnType: string | undefined, raw: string): OverrideInput {
  const type = asnType ?? '';
  const text = raw.trim();
  if (isNumericType(type)) return numberInput(type, text);
  if (/ipaddress/i.test(type)) {
    const parts = text.split('.');
    const ok = parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
    return ok ? { value: text } : { error: `IpAddress takes an IPv4 address such as 192.0.2.10; "${text}" is not one` };
  }
  if (/objectidentifier|oid/i.test(type)) {
    const ok = /^\.?[0-2](\.\d+)+$/.test(text);
    return ok
      ? { value: text }
      : { error: `ObjectIdentifier takes a dotted OID such as .1.3.6.1.4.1.318; "${text}" is not one` };
  }
  return { value: raw };
}

export function dottedOid(oid: string): string {
  return oid.startsWith('.') ? oid : `.${oid}`;
}

export function counterText(page: OIDTablePage | null): string {
  const rows = page?.nodes?.length ?? 0;
  return `Showing ${rows} of ${page?.matchedCount ?? 0} matched (${page?.totalCount ?? 0} total)`;
}

export function prevOffset(offset: number): number {
  return Math.max(0, offset - OID_PAGE_SIZE);
}

export function nextOffset(offset: number): number {
  return offset + OID_PAGE_SIZE;
}

export function hasNextPage(offset: number, matched: number): boolean {
  return offset + OID_PAGE_SIZE < matched;
}

export function emptyTableText(filter: string): string {
  return `No OIDs matched filter \u201c${filter}\u201d.`;
}
