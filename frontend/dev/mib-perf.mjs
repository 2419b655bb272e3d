#!/usr/bin/env node
// What the live OID table (150 rows reloaded every second, every numeric
// value changing each time) and the packet inspector (500 lines, new events
// on every 250 ms tick) cost the page, against the mock bridge:
//  - per table refresh: the main-thread work it causes (JSON parse, store
//    update, React commit and the layout they force, measured from the
//    answer's body arriving to a task queued right behind it), and the time
//    to the next frame (adds paint and whatever else waits on a busy machine);
//  - per second: main-thread script, layout and style time (Chromium's
//    counters) and renderer CPU time (from /proc) in four set-ups;
//  - the latency of opening a value editor while both stream.
// Usage: node dev/mib-perf.mjs [seconds-per-setup]
import fs from 'node:fs';
import { startMock } from './mock-server.mjs';
import { launchBrowser } from './browser.mjs';

const seconds = Number(process.argv[2] ?? 15);
const CLK_TCK = 100;

function descendants(root) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // process ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => (children.get(p) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(root);
  return out;
}

function rendererCpuMs() {
  let ticks = 0;
  for (const pid of descendants(process.pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const x = f.slice(f.lastIndexOf(')') + 2).split(' ');
      ticks += Number(x[11]) + Number(x[12]);
    } catch {
      // process ended meanwhile
    }
  }
  return (ticks * 1000) / CLK_TCK;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] : NaN;
};

// Four SNMP-like events per tick (16 per second) keep the inspector at 500 lines and scrolling.
const mock = await startMock({ instances: 4, churn: true, eventsPerTick: 4 });
const { context, close } = await launchBrowser({ width: 1920, height: 1080 });

try {
  const page = context.pages()[0] ?? (await context.newPage());
  // Time from each table answer's body to the next frame after it.
  await page.addInitScript(() => {
    window.__refresh = [];
    window.__work = [];
    const text = Response.prototype.text;
    Response.prototype.text = async function () {
      const body = await text.call(this);
      if (this.url.includes('/api/call/GetOIDTable')) {
        const t = performance.now();
        setTimeout(() => {
          void document.body.offsetHeight;
          window.__work.push(performance.now() - t);
        }, 0);
        requestAnimationFrame(() => setTimeout(() => window.__refresh.push(performance.now() - t), 0));
      }
      return body;
    };
  });
  await page.goto(mock.pageUrl);
  await page.locator('[data-instance-card]').nth(1).click(); // the 3-phase PowerNet instance
  await page.waitForTimeout(3000);

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const inspectorExpanded = async (want) => {
    const collapse = page.getByRole('button', { name: 'Collapse Packet Inspector' });
    if ((await collapse.isVisible()) !== want) {
      await page.getByRole('button', { name: want ? 'Expand Packet Inspector' : 'Collapse Packet Inspector' }).click();
    }
  };
  const liveSync = async (on) => {
    const box = page.getByRole('checkbox', { name: 'Live 1s Sync' });
    if ((await box.isChecked()) !== on) await box.click();
  };

  const setups = [
    { name: 'tab 3, sync off, inspector collapsed (idle)', tab: 3, sync: false, inspector: false },
    { name: 'tab 3: 150-row table every 1 s, inspector collapsed', tab: 3, sync: true, inspector: false },
    { name: 'tab 1: inspector 500 lines, 16 events/s', tab: 1, sync: true, inspector: true },
    { name: 'tab 3: table every 1 s + inspector 500 lines', tab: 3, sync: true, inspector: true },
  ];
  const results = [];
  for (const s of setups) {
    await page
      .getByRole('tab', { name: s.tab === 3 ? '3. MIB Container & Live OID Table' : '1. Simulation & Alarms' })
      .click();
    if (s.tab === 3) {
      await page.getByTestId('oid-counter').filter({ hasText: /Showing 150 of/ }).waitFor();
      await liveSync(s.sync);
    }
    await inspectorExpanded(s.inspector);
    await page.waitForTimeout(2000);
    await page.evaluate(() => {
      window.__refresh.length = 0;
      window.__work.length = 0;
    });
    const before = await metrics();
    const cpu0 = rendererCpuMs();
    const t0 = Date.now();
    await page.waitForTimeout(seconds * 1000);
    const secs = (Date.now() - t0) / 1000;
    const after = await metrics();
    const per = (k) => (((after[k] - before[k]) * 1000) / secs).toFixed(1);
    const refresh = await page.evaluate(() => window.__refresh.slice());
    const work = await page.evaluate(() => window.__work.slice());
    results.push({
      setup: s.name,
      'refreshes': refresh.length,
      'work/refresh median ms': work.length ? median(work).toFixed(1) : '-',
      'work p95 ms': work.length ? p95(work).toFixed(1) : '-',
      'refresh→frame median ms': refresh.length ? median(refresh).toFixed(1) : '-',
      'p95 ms': refresh.length ? p95(refresh).toFixed(1) : '-',
      'script ms/s': per('ScriptDuration'),
      'layout ms/s': per('LayoutDuration'),
      'style ms/s': per('RecalcStyleDuration'),
      'renderer CPU ms/s': ((rendererCpuMs() - cpu0) / secs).toFixed(1),
    });
  }
  console.table(results);

  // Opening a value editor while the table and the inspector stream.
  const lat = [];
  for (let i = 0; i < 10; i++) {
    const button = page.locator('tbody tr[data-oid]').nth(3 + i).getByRole('button', { name: 'Override OID value manually' });
    const handle = await button.elementHandle();
    lat.push(
      await page.evaluate(
        (el) =>
          new Promise((resolve) => {
            const t = performance.now();
            el.click();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t), 0));
          }),
        handle,
      ),
    );
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
  }
  console.log(`edit click to next frame: median ${median(lat).toFixed(0)} ms, max ${Math.max(...lat).toFixed(0)} ms (10 clicks)`);
  const rows = await page.locator('tbody tr[data-oid]').count();
  const lines = await page.locator('#packet-inspector-list [data-event-id]').count();
  console.log(`rows shown: ${rows}; inspector lines: ${lines}`);
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`machine load average during the run: ${load} (${(await import('node:os')).cpus().length} cores)`);
} finally {
  await close();
  await mock.close();
}
