/** One JSON Patch (RFC 6902) operation as the program sends them: add, remove and replace. */
export interface PatchOp {
  op: 'add' | 'remove' | 'replace' | string;
  path: string;
  value?: unknown;
}

type Container = Record<string, unknown> | unknown[];

function tokens(path: string): string[] {
  if (path === '') return [];
  if (!path.startsWith('/')) throw new Error(`bad patch path ${JSON.stringify(path)}`);
  return path
    .slice(1)
    .split('/')
    .map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
}

function isContainer(x: unknown): x is Container {
  return typeof x === 'object' && x !== null;
}

/**
 * Applies a patch without touching `doc`: every container on a changed path
 * is copied once, everything else is shared, so unchanged parts keep their
 * identity. Throws on a path that does not fit the document.
 */
export function applyPatch<T>(doc: T, ops: PatchOp[]): T {
  const copied = new Set<Container>();
  const own = (c: Container): Container => {
    if (copied.has(c)) return c;
    const copy = Array.isArray(c) ? c.slice() : { ...c };
    copied.add(copy);
    return copy;
  };
  let root: unknown = doc;
  for (const { op, path, value } of ops) {
    const keys = tokens(path);
    if (keys.length === 0) {
      if (op === 'remove') throw new Error('cannot remove the whole document');
      root = value;
      continue;
    }
    if (!isContainer(root)) throw new Error(`patch path ${path} into a plain value`);
    root = own(root);
    let parent = root as Container;
    for (const key of keys.slice(0, -1)) {
      const child = Array.isArray(parent) ? parent[Number(key)] : parent[key];
      if (!isContainer(child)) throw new Error(`patch path ${path} does not exist`);
      const mine = own(child);
      if (Array.isArray(parent)) parent[Number(key)] = mine;
      else parent[key] = mine;
      parent = mine;
    }
    const last = keys[keys.length - 1];
    if (Array.isArray(parent)) {
      const i = last === '-' ? parent.length : Number(last);
      if (!Number.isInteger(i) || i < 0 || i > parent.length || (op !== 'add' && i >= parent.length)) {
        throw new Error(`patch index ${path} out of range`);
      }
      if (op === 'add') parent.splice(i, 0, value);
      else if (op === 'remove') parent.splice(i, 1);
      else if (op === 'replace') parent[i] = value;
      else throw new Error(`unsupported patch operation ${op}`);
    } else {
      if (op === 'add' || op === 'replace') {
        if (op === 'replace' && !(last in parent)) throw new Error(`patch path ${path} does not exist`);
        parent[last] = value;
      } else if (op === 'remove') {
        if (!(last in parent)) throw new Error(`patch path ${path} does not exist`);
        delete parent[last];
      } else {
        throw new Error(`unsupported patch operation ${op}`);
      }
    }
  }
  return root as T;
}
