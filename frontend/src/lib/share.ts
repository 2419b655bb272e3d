/**
 * Returns `next`, reusing every part of `prev` that is deeply equal, so that
 * unchanged instance views keep their identity across ticks and components
 * that select them skip re-rendering.
 */
export function shareStructure<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (prev === null || next === null || typeof prev !== 'object' || typeof next !== 'object') return next;
  if (Array.isArray(prev)) {
    if (!Array.isArray(next)) return next;
    let same = prev.length === next.length;
    const out = next.map((item, i) => {
      const shared = i < prev.length ? shareStructure(prev[i], item) : item;
      if (shared !== prev[i]) same = false;
      return shared;
    });
    return (same ? prev : out) as T;
  }
  if (Array.isArray(next)) return next;
  const p = prev as Record<string, unknown>;
  const n = next as Record<string, unknown>;
  const nKeys = Object.keys(n);
  let same = nKeys.length === Object.keys(p).length;
  const out: Record<string, unknown> = {};
  for (const k of nKeys) {
    const shared = k in p ? shareStructure(p[k], n[k]) : n[k];
    if (shared !== p[k]) same = false;
    out[k] = shared;
  }
  return (same ? prev : out) as T;
}
