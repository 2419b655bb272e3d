// Page-to-program bridge: one HTTP call per bound operation and one
// Server-Sent-Events stream for the rack tick. The session token arrives in
// the URL fragment (#token=...), never in a query string, so it stays out of
// server logs and Referer headers.

const TOKEN_HEADER = 'X-Corvane-Token';
const TOKEN_KEY = 'corvane.bridgeToken';

function readToken(): string {
  if (typeof window === 'undefined') return '';
  const params = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  const fromHash = params.get('token');
  if (fromHash) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, fromHash);
      // Keep the secret out of the address bar once it is stored.
      window.history.replaceState(null, '', window.location.pathname + window.location.search);
    } catch {
      // Storage may be unavailable; the token stays in the fragment then.
    }
    return fromHash;
  }
  try {
    return window.sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

let token: string | null = null;
function sessionToken(): string {
  if (token === null) token = readToken();
  return token;
}

/** Calls a bound operation; resolves with its JSON result, rejects with an Error carrying the program's message. */
export async function call<T = unknown>(op: string, ...args: unknown[]): Promise<T> {
  let res: Response;
  try {
    res = await fetch(`/api/call/${encodeURIComponent(op)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: sessionToken() },
      body: JSON.stringify(args),
    });
  } catch (err) {
    throw new Error(`backend unreachable: ${err instanceof Error ? err.message : String(err)}`);
  }
  const text = await res.text();
  let body: unknown = undefined;
  if (text.length > 0) {
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
  }
  if (!res.ok) {
    const msg =
      body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string'
        ? (body as { error: string }).error
        : typeof body === 'string' && body
          ? body
          : `${op} failed (HTTP ${res.status})`;
    throw new Error(msg);
  }
  return (body ?? null) as T;
}

type Handler = (data: unknown) => void;
const handlers = new Map<string, Set<Handler>>();
let source: EventSource | null = null;

/**
 * Whether the program is there: "connected", "disconnected" (no answer at
 * all) or "restarted" (it answers but refuses this page's token, so another
 * run of the program is listening on the same address).
 */
export type Connection = 'connected' | 'disconnected' | 'restarted';

// The rack ticks every 250 ms; a stream silent for this long has lost the program.
// Eight tick periods, so a busy machine's late ticks do not raise the banner.
export const STREAM_SILENCE_MS = 2000;
const WATCH_EVERY_MS = 1000;
const PROBE_TIMEOUT_MS = 3000;

let lastEventAt = Date.now();
let connection: Connection = 'connected';
const connectionListeners = new Set<(c: Connection) => void>();
let watchdog: ReturnType<typeof setInterval> | null = null;
let probing = false;

function setConnection(next: Connection) {
  if (next === connection) return;
  connection = next;
  for (const fn of connectionListeners) fn(next);
}

/** Asks the program for something cheap: whether it answers, and whether it still knows this page's token. */
async function probe(): Promise<Connection> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_TIMEOUT_MS);
  try {
    const res = await fetch('/api/call/GetShellInfo', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: sessionToken() },
      body: '[]',
      signal: ctl.signal,
    });
    return res.status === 403 ? 'restarted' : 'connected';
  } catch {
    return 'disconnected';
  } finally {
    clearTimeout(timer);
  }
}

async function watch() {
  if (probing) return;
  const silent = Date.now() - lastEventAt > STREAM_SILENCE_MS || source?.readyState === EventSource.CLOSED;
  if (!silent && connection === 'connected') return;
  probing = true;
  try {
    const found = await probe();
    // A restarted program never takes this token again: nothing more to try.
    if (found === 'restarted' && watchdog) {
      clearInterval(watchdog);
      watchdog = null;
    }
    if (found === 'connected' && (connection !== 'connected' || source?.readyState !== EventSource.OPEN)) {
      // Back (or the stream alone was lost): a fresh stream starts with a key frame.
      lastEventAt = Date.now();
      reconnectEvents();
    }
    setConnection(found);
  } finally {
    probing = false;
  }
}

/** Follows whether the program is reachable; returns the unsubscribe function. */
export function onConnection(fn: (c: Connection) => void): () => void {
  connectionListeners.add(fn);
  watchdog ??= setInterval(() => void watch(), WATCH_EVERY_MS);
  return () => {
    connectionListeners.delete(fn);
  };
}

function listen(es: EventSource, name: string, listeners: Set<Handler>) {
  es.addEventListener(name, (ev) => {
    lastEventAt = Date.now();
    let data: unknown;
    try {
      data = JSON.parse((ev as MessageEvent<string>).data);
    } catch {
      return;
    }
    for (const h of listeners) h(data);
  });
}

function ensureSource(): EventSource {
  if (source) return source;
  source = new EventSource(`/api/events?token=${encodeURIComponent(sessionToken())}`);
  for (const [name, listeners] of handlers) listen(source, name, listeners);
  return source;
}

/** Subscribes to a named program event; returns the unsubscribe function. */
export function onEvent(name: string, fn: Handler): () => void {
  const es = ensureSource();
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
    listen(es, name, set);
  }
  set.add(fn);
  return () => {
    set.delete(fn);
  };
}

/** Closes the event stream and opens a new one with the same subscribers (the program then starts with a full tick). */
export function reconnectEvents(): void {
  if (!source) return;
  source.close();
  source = null;
  ensureSource();
}

/** Writes text to the clipboard; failures are swallowed because the caller always confirms the copy. */
export async function setClipboardText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Fall through to the selection-based copy below.
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  } catch {
    // Nothing else to try.
  }
}

export function openInNewWindow(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}

export interface Bridge {
  call: <T = unknown>(op: string, ...args: unknown[]) => Promise<T>;
  onEvent: (name: string, fn: Handler) => () => void;
  /** Reopens the event stream; a bridge without one leaves it out. */
  reconnectEvents?: () => void;
  /** Follows whether the program answers; a bridge that cannot tell leaves it out. */
  onConnection?: (fn: (c: Connection) => void) => () => void;
  setClipboardText: (text: string) => Promise<void>;
  openInNewWindow: (url: string) => void;
}

export const httpBridge: Bridge = { call, onEvent, reconnectEvents, onConnection, setClipboardText, openInNewWindow };
