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

/**
 * The value a typed override sends: numeric types take the text as a number
 * cut toward zero (0 when it is not a number); every other type the text itself.
 */
export function overrideValue(asnType: string | undefined, text: string): number | string {
  if (!isNumericType(asnType)) return text;
  const n = Number(text.trim());
  return Number.isFinite(n) ? Math.trunc(n) || 0 : 0;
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
