#!/usr/bin/env node
// Measures what the 250 ms rack tick costs the page with a full rack
// (32 instances whose telemetry changes on every tick), per tab:
//  - CPU time of the renderer process per tick (from /proc, so it does not
//    grow when other work competes for the cores), and
//  - main-thread script time per tick as Chromium reports it (wall time),
// then the latency of clicks made while ticks arrive.
// Usage: node dev/tick-perf.mjs [seconds-per-tab]
import fs from 'node:fs';
import { startMock } from './mock-server.mjs';
import { launchBrowser } from './browser.mjs';

const seconds = Number(process.argv[2] ?? 20);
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
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]); // utime + stime
    } catch {
      // process ended meanwhile
    }
  }
  return (ticks * 1000) / CLK_TCK;
}

// Grid and load jitter on every instance: the telemetry of all 32 changes on every tick.
const mock = await startMock({ instances: 32, jitter: process.env.STILL !== '1' });
const { context, close } = await launchBrowser({ width: 1920, height: 1080 });

try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(mock.pageUrl);
  await page.locator('[data-instance-card]').nth(31).waitFor();
  await page.waitForTimeout(5000);

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

  const results = [];
  for (const tab of ['1. Simulation & Alarms', '2. Network, SNMPv3, IPv6 & MQTTS']) {
    await page.getByRole('tab', { name: tab }).click();
    await page.waitForTimeout(1000);
    const before = await metrics();
    const cpu0 = rendererCpuMs();
    const t0 = Date.now();
    await page.waitForTimeout(seconds * 1000);
    const ticks = (Date.now() - t0) / 250;
    const cpu = (rendererCpuMs() - cpu0) / ticks;
    const after = await metrics();
    const per = (k) => (((after[k] - before[k]) * 1000) / ticks).toFixed(2);
    results.push({
      tab,
      ticks: Math.round(ticks),
      rendererCpuMsPerTick: cpu.toFixed(2),
      scriptMsPerTick: per('ScriptDuration'),
      layoutMsPerTick: per('LayoutDuration'),
      styleMsPerTick: per('RecalcStyleDuration'),
    });
  }
  console.table(results);

  // Clicks while ticks stream in: time from the click to the next painted frame.
  await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
  const latencies = [];
  const cards = page.locator('[data-instance-card] button[title]');
  for (let i = 0; i < 16; i++) {
    const handle = await cards.nth((i * 5) % 32).elementHandle();
    const ms = await page.evaluate(
      (el) =>
        new Promise((resolve) => {
          const t = performance.now();
          el.click();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t), 0));
        }),
      handle,
    );
    latencies.push(ms);
    await page.waitForTimeout(300);
  }
  latencies.sort((a, b) => a - b);
  console.log(
    `selection click to next frame: median ${latencies[8].toFixed(0)} ms, max ${latencies.at(-1).toFixed(0)} ms (16 clicks)`,
  );
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`machine load average during the run: ${load} (${(await import('node:os')).cpus().length} cores)`);
} finally {
  await close();
  await mock.close();
}
