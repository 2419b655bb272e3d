// End-to-end harness: starts the program in headless mode with a temporary
// data folder, opens its page in headless Debian Chromium (playwright-core)
// and offers the real SNMP peers (snmpget, snmptrapd) on loopback.
//
// Environment:
//   CORVANE_SIM       path of the corvane-sim executable (default: first build dir that has one)
//   CHROMIUM          browser executable (default /usr/bin/chromium)
//   CORVANE_E2E_MOCK  "1" drives the page's development mock bridge instead of the program;
//                     only the page-side halves of the tests run then (for working on the harness)
//   CORVANE_E2E_PAGE  "dist" serves the page from frontend/dist (a fresh `vite build`) in front of the
//                     program, forwarding /api/ to it, instead of the page embedded in the executable;
//                     for working on the page without rebuilding the program
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
const FRONTEND = path.join(ROOT, 'frontend');
// playwright-core is a development dependency of the page.
const requireFromFrontend = createRequire(path.join(FRONTEND, 'package.json'));

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
export const USE_MOCK = process.env.CORVANE_E2E_MOCK === '1';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const PAGE_FROM_DIST = process.env.CORVANE_E2E_PAGE === 'dist';

export function findProgram() {
  if (process.env.CORVANE_SIM) return fs.existsSync(process.env.CORVANE_SIM) ? process.env.CORVANE_SIM : null;
  const dirs = ['build/release', 'build/asan', 'build'];
  for (const d of fs.readdirSync(ROOT)) if (d.startsWith('build-')) dirs.push(d);
  for (const d of dirs) {
    const p = path.join(ROOT, d, 'corvane-sim');
    if (fs.existsSync(p)) return p;
  }
  return null;
}

/** Why the suite cannot run here, or null when it can. */
export function skipReason() {
  if (!fs.existsSync(CHROMIUM)) return `no browser at ${CHROMIUM}`;
  try {
    requireFromFrontend.resolve('playwright-core');
  } catch {
    return 'playwright-core is not installed (scripts/frontend.sh install)';
  }
  if (USE_MOCK || PAGE_FROM_DIST) {
    if (!fs.existsSync(path.join(FRONTEND, 'dist', 'index.html'))) return 'page not built (scripts/frontend.sh build)';
    if (USE_MOCK) return null;
  }
  return findProgram() ? null : 'corvane-sim is not built';
}

export async function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.once('error', reject);
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Stops a child we started, by its PID: SIGTERM, then SIGKILL after a grace period. */
async function stopChild(child, graceMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  process.kill(child.pid, 'SIGTERM');
  const t = setTimeout(() => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
  }, graceMs);
  await exited;
  clearTimeout(t);
}

/**
 * Starts the program headless on a free loopback port with a fresh data
 * folder; resolves once its bridge file names the page address and token.
 */
export async function startProgram(opts = {}) {
  if (USE_MOCK) {
    const { startMock } = await import(path.join(FRONTEND, 'dev', 'mock-server.mjs'));
    const mock = await startMock({ instances: 2 });
    return { kind: 'mock', url: mock.url, token: mock.token, pageUrl: mock.pageUrl, dataDir: null, output: () => '', stop: mock.close };
  }
  const exe = findProgram();
  // A restart reuses the address and the data folder of the run before.
  const dataDir = opts.dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-'));
  const port = opts.port ?? (await freeTcpPort());
  const child = spawn(exe, ['--headless', '--listen', `127.0.0.1:${port}`, '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const bridgeFile = path.join(dataDir, 'state', 'bridge.json');
  try {
    const info = await waitFor('the program to publish state/bridge.json', () => {
      if (child.exitCode !== null) throw new Error(`corvane-sim exited with ${child.exitCode}:\n${output}`);
      try {
        return JSON.parse(fs.readFileSync(bridgeFile, 'utf8'));
      } catch {
        return null;
      }
      // The first MIB scan of a fresh data folder runs before the page server starts; give it room on a busy machine.
    }, 90000);
    const proxy = PAGE_FROM_DIST ? await startDistProxy(info.url) : null;
    return {
      kind: 'program',
      url: info.url,
      token: info.token,
      pageUrl: `${proxy?.url ?? info.url}/#token=${info.token}`,
      dataDir,
      port,
      pid: child.pid,
      output: () => output,
      /** Stops the program; `keepData` leaves its data folder for a restart. */
      stop: async ({ keepData = false } = {}) => {
        await proxy?.close();
        await stopChild(child);
        if (!keepData) fs.rmSync(dataDir, { recursive: true, force: true });
      },
    };
  } catch (err) {
    await stopChild(child);
    fs.rmSync(dataDir, { recursive: true, force: true });
    throw err;
  }
}

/**
 * Serves frontend/dist on a loopback port and forwards /api/ (calls and the
 * event stream) to the program, naming the program's own address as Host.
 */
async function startDistProxy(programUrl) {
  const http = await import('node:http');
  const dist = path.join(FRONTEND, 'dist');
  const upstream = new URL(programUrl);
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
  const forwardHeaders = (h) => {
    const out = { ...h, host: upstream.host };
    if (out.origin) out.origin = upstream.origin;
    delete out.referer;
    return out;
  };
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/api/')) {
      const fwd = http.request(
        { host: upstream.hostname, port: upstream.port, path: req.url, method: req.method, headers: forwardHeaders(req.headers) },
        (up) => {
          res.writeHead(up.statusCode, up.headers);
          up.pipe(res);
        },
      );
      fwd.on('error', () => res.destroy());
      req.pipe(fwd);
      res.on('close', () => fwd.destroy());
      return;
    }
    const rel = req.url.split(/[?#]/)[0] === '/' ? 'index.html' : req.url.split(/[?#]/)[0].replace(/^\/+/, '');
    const file = path.resolve(dist, rel);
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections?.();
      }),
  };
}

/** Calls a bound operation directly, for set-up and for checking what the page did. */
export async function bridgeCall(target, op, ...args) {
  const res = await fetch(`${target.url}/api/call/${op}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvane-Token': target.token },
    body: JSON.stringify(args),
  });
  const body = await res.json().catch(() => null);
  if (!res.ok) throw new Error(body?.error ?? `${op}: HTTP ${res.status}`);
  return body;
}

/** Opens the page in a fresh headless Chromium profile; collects page errors. */
export async function openPage(target, viewport = { width: 1280, height: 800 }) {
  const { chromium } = requireFromFrontend('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // Toasts leave after 4.8 s; record every one that appears so a slow test still sees it.
  await page.addInitScript(() => {
    window.__toasts = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-tone]')) {
        if (seen.has(el)) continue;
        seen.add(el);
        window.__toasts.push({ tone: el.getAttribute('data-tone'), text: el.textContent });
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(target.pageUrl);
  await page.locator('[data-instance-card]').first().waitFor({ timeout: 60000 });
  /** Every toast shown so far whose text contains `text`. */
  const toasts = (text) => page.evaluate((t) => window.__toasts.filter((x) => x.text.includes(t)), text);
  return {
    page,
    errors,
    toasts,
    waitForToast: (text, timeoutMs = 15000) =>
      waitFor(`a toast "${text}"`, async () => (await toasts(text)).length > 0, timeoutMs),
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The program and a page on it, as a suite's `before` opens them; the
 *  program is stopped again when the page cannot be opened. */
export async function openProgramPage(opts = {}, viewport = undefined) {
  const target = await startProgram(opts);
  try {
    const browser = await openPage(target, viewport);
    return { target, browser, page: browser.page };
  } catch (e) {
    await target.stop();
    throw e;
  }
}

/** Closes what openProgramPage opened, for a suite's `after`. */
export async function closeProgramPage(browser, target) {
  await browser?.close();
  await target?.stop();
}

/** Runs a Net-SNMP tool against loopback; resolves with its standard output. */
export function netSnmp(tool, args, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    execFile(tool, args, { timeout: timeoutMs }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${tool} ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(stdout.trim());
    });
  });
}

/** snmpget -v2c of one OID at 127.0.0.1:port; resolves with the bare value. */
export function snmpget(port, oid, community = 'qorvix') {
  return netSnmp('snmpget', ['-m', '', '-v2c', '-c', community, '-r', '1', '-t', '2', '-Oqv', `127.0.0.1:${port}`, oid]);
}

/** A loopback snmptrapd that prints every trap; stopped by its PID. */
export async function startTrapReceiver(snmpConfig = null) {
  const port = await freeUdpPort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-trapd-'));
  const conf = path.join(dir, 'snmptrapd.conf');
  let lines = 'disableAuthorization yes\n';
  // An agent whose version mode is "v3" or "all" sends SNMPv3 traps: the
  // receiver needs its user, localised to the agent's engine ID.
  const v3 = snmpConfig?.v3;
  if (v3 && ['v3', 'all'].includes(snmpConfig.versionMode)) {
    const auth = /256/.test(v3.authProtocol) ? 'SHA-256' : /sha/i.test(v3.authProtocol) ? 'SHA' : 'MD5';
    const priv = /des/i.test(v3.privProtocol) ? 'DES' : 'AES';
    const user = [`createUser -e 0x${v3.engineIdHex} ${v3.username}`];
    if (v3.securityLevel !== 'noAuthNoPriv') user.push(`${auth} "${v3.authPassphrase}"`);
    if (v3.securityLevel === 'authPriv') user.push(`${priv} "${v3.privPassphrase}"`);
    lines += user.join(' ') + '\n';
  }
  fs.writeFileSync(conf, lines);
  const child = spawn('snmptrapd', ['-f', '-Lo', '-n', '-On', '-m', '', '-C', '-c', conf, `udp:127.0.0.1:${port}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  await waitFor('snmptrapd to start', () => output.includes('NET-SNMP version') || child.exitCode !== null, 10000);
  if (child.exitCode !== null) throw new Error(`snmptrapd failed:\n${output}`);
  return {
    target: `127.0.0.1:${port}`,
    output: () => output,
    waitForText: (text, timeoutMs = 10000) => waitFor(`a trap containing ${text}`, () => output.includes(text), timeoutMs),
    stop: async () => {
      await stopChild(child, 3000);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A loopback Net-SNMP agent (snmpd) with its own configuration and state
 * folder, as a real device to walk; stopped by its PID.
 */
export async function startSnmpd(community = 'e2ewalk') {
  const port = await freeUdpPort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-snmpd-'));
  const conf = path.join(dir, 'snmpd.conf');
  fs.writeFileSync(conf, `rocommunity ${community} 127.0.0.1\nsysLocation Lab rack 7\nsysContact ops@example.invalid\n`);
  const child = spawn(
    'snmpd',
    ['-f', '-Lo', '-C', '-c', conf, '-p', path.join(dir, 'snmpd.pid'), '-I', '-smux', '-m', '', `udp:127.0.0.1:${port}`],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SNMP_PERSISTENT_DIR: path.join(dir, 'persist') } },
  );
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const stop = async () => {
    await stopChild(child, 3000);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor('snmpd to answer', async () => {
      if (child.exitCode !== null) throw new Error(`snmpd failed:\n${output}`);
      return netSnmp('snmpget', ['-m', '', '-v2c', '-c', community, '-r', '0', '-t', '1', `127.0.0.1:${port}`, '1.3.6.1.2.1.1.5.0'])
        .then(() => true)
        .catch(() => false);
    }, 15000);
  } catch (err) {
    await stop();
    throw err;
  }
  return {
    port,
    /** snmpwalk -On of the given subtrees, as a device dump would be taken. */
    walk: async (...subtrees) => {
      const parts = [];
      for (const t of subtrees) parts.push(await netSnmp('snmpwalk', ['-m', '', '-v2c', '-c', community, '-On', `127.0.0.1:${port}`, t]));
      return parts.join('\n') + '\n';
    },
    stop,
  };
}

export { sleep, waitFor };
