/** Rounds halves away from zero (2.5 → 3, -2.5 → -3), as every value shown by the system is rounded. */
export function roundHalfAway(x: number): number {
  return x < 0 ? -Math.round(-x) : Math.round(x);
}

/** The value rounded to the given decimals (halves away from zero), as text. */
export function fixed(x: number, decimals: number): string {
  const f = 10 ** decimals;
  return (roundHalfAway(x * f) / f).toFixed(decimals);
}

export function numOr(x: unknown, fallback: number): number {
  return typeof x === 'number' && Number.isFinite(x) ? x : fallback;
}

/** A port field's value as a number: 0 when the text is not a number. */
export function portNumber(p: unknown): number {
  if (typeof p === 'number') return Number.isFinite(p) ? Math.trunc(p) : 0;
  if (typeof p === 'string') {
    const t = p.trim();
    if (t === '') return 0;
    const n = Number(t);
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  }
  return 0;
}
