#!/usr/bin/env node
// What opening the page costs against the real program with the shipped MIBs
// (not a test; numbers for before/after comparisons on the same machine):
//  - navigation to the shown instance's controls on screen (tab 1's first
//    slider and the rack card), for 1 and for 32 PowerNet-MIB 3-phase
//    instances, in a fresh browser context each run (median and worst), and
//    the bytes the page loaded by then and in its first seconds;
//  - the program's CPU time for every answer the page asks for at start
//    (its own files and bridge calls), each replayed alone from the browser
//    with the browser's own Accept-Encoding, read from the schedstat of the
//    program's HTTP worker threads (threads idle while nothing is asked);
//  - the event stream's bytes per second with 32 running instances.
// Usage: CORVANE_SIM=build/release/corvane-sim node dev/start-perf.mjs [runs]
import fs from 'node:fs';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './browser.mjs';
import { bridgeCall, startProgram } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const STREAM_SECONDS = 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** CPU nanoseconds per thread of a process (schedstat: first field). */
function threadCpu(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      out.set(tid, Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]));
    } catch {
      // thread ended meanwhile
    }
  }
  return out;
}

/** Opens the page in a fresh context; resolves when the controls are on screen. */
async function openOnce(browser, target) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    const done = () =>
      document.querySelector('[data-instance-card]') && document.querySelector('[data-testid="slider-value-1"]');
    new MutationObserver((_, obs) => {
      if (window.__controlsAt === undefined && done()) {
        window.__controlsAt = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const answers = [];
  page.on('requestfinished', async (req) => {
    if (req.url().includes('/api/events')) return;
    const sizes = await req.sizes().catch(() => null);
    answers.push({ at: Date.now(), method: req.method(), url: req.url(), body: req.postData(), bytes: sizes?.responseBodySize ?? 0 });
  });
  const t0 = Date.now();
  await page.goto(target.pageUrl, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__controlsAt !== undefined, null, { timeout: 120000, polling: 20 });
  const controlsMs = await page.evaluate(() => window.__controlsAt);
  const controlsAt = Date.now();
  await sleep(4000); // what the page still loads once the controls show
  const bytesAtControls = answers.filter((a) => a.at <= controlsAt).reduce((s, a) => s + a.bytes, 0);
  const bytesStart = answers.reduce((s, a) => s + a.bytes, 0);
  await context.close();
  return { controlsMs, bytesAtControls, bytesStart, answers, wallMs: controlsAt - t0 };
}

async function navigation(browser, target, label) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await openOnce(browser, target));
  const ms = results.map((r) => r.controlsMs);
  return {
    label,
    results,
    row: {
      setup: label,
      'controls on screen, median ms': Math.round(median(ms)),
      'worst ms': Math.round(Math.max(...ms)),
      'bytes by then': median(results.map((r) => r.bytesAtControls)),
      'bytes in first 4 s after': median(results.map((r) => r.bytesStart)),
    },
  };
}

/** Replays every answer the page asked for at start, one at a time, from a page with no event stream. */
async function answerCpu(browser, target, answers) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${target.url}/no-such-page`); // same origin, no page script, no event stream
  const pid = target.pid;
  const before = threadCpu(pid);
  await sleep(3000);
  const idle = threadCpu(pid);
  const background = new Set([...idle].filter(([tid, ns]) => ns !== before.get(tid)).map(([tid]) => tid));
  const seen = new Map();
  for (const a of answers) {
    const path = new URL(a.url).pathname;
    if (!seen.has(path)) seen.set(path, a);
  }
  const rows = [];
  for (const [path, a] of seen) {
    const samples = [];
    let encoding = '';
    let bytes = 0;
    for (let i = 0; i < 3; i++) {
      const c0 = threadCpu(pid);
      const got = await page.evaluate(
        async ({ path, method, body, token }) => {
          const res = await fetch(path, {
            method,
            headers: method === 'POST' ? { 'Content-Type': 'application/json', 'X-Corvane-Token': token } : {},
            body: method === 'POST' ? body ?? '[]' : undefined,
            cache: 'no-store',
          });
          const buf = await res.arrayBuffer();
          return { encoding: res.headers.get('content-encoding') ?? '', bytes: buf.byteLength };
        },
        { path, method: a.method, body: a.body, token: target.token },
      );
      await sleep(50);
      const c1 = threadCpu(pid);
      let ns = 0;
      for (const [tid, v] of c1) if (!background.has(tid)) ns += v - (c0.get(tid) ?? v);
      samples.push(ns / 1e6);
      encoding = got.encoding;
      bytes = got.bytes;
    }
    rows.push({ answer: path.replace('/api/call/', ''), encoding: encoding || 'identity', 'decoded bytes': bytes, 'CPU ms (median of 3)': Number(median(samples).toFixed(1)) });
  }
  await context.close();
  return rows;
}

/** Bytes per second on the event stream, as a browser would receive it. */
function streamRate(target, seconds) {
  return new Promise((resolve, reject) => {
    const url = new URL(`${target.url}/api/events?token=${encodeURIComponent(target.token)}`);
    let bytes = 0;
    let frames = 0;
    let counting = false;
    const req = http.get(url, { headers: { 'Accept-Encoding': 'gzip, deflate, br, zstd', Accept: 'text/event-stream' } }, (res) => {
      res.on('data', (d) => {
        if (!counting) return;
        bytes += d.length;
        frames += (d.toString('latin1').match(/\nevent: /g) ?? []).length + (d.toString('latin1').startsWith('event: ') ? 1 : 0);
      });
    });
    req.on('error', reject);
    setTimeout(() => (counting = true), 2000);
    setTimeout(() => {
      req.destroy();
      resolve({ bytesPerSecond: Math.round(bytes / seconds), framesPerSecond: Number((frames / seconds).toFixed(2)) });
    }, 2000 + seconds * 1000);
  });
}

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
const target = await startProgram();
try {
  const first = (await bridgeCall(target, 'GetRackState')).instances[0];
  await bridgeCall(target, 'SetInstanceMIB', first.id, 'PowerNet-MIB', 3);
  const one = await navigation(browser, target, '1 instance');
  const cpu = await answerCpu(browser, target, one.results[0].answers);

  for (let i = 1; i < 32; i++) await bridgeCall(target, 'AddInstance', { name: '', mibModule: 'PowerNet-MIB', phases: 3, port: 0 });
  await bridgeCall(target, 'StartAllInstances');
  const rack = await bridgeCall(target, 'GetRackState');
  const running = rack.instances.filter((v) => v.snmpState === 'Running').length;
  const full = await navigation(browser, target, `32 instances (${running} running)`);
  const cpu32 = await answerCpu(browser, target, full.results[0].answers);
  const stream = await streamRate(target, STREAM_SECONDS);

  console.log(`program: ${process.env.CORVANE_SIM ?? '(first build found)'}; ${runs} navigations per setup`);
  console.table([one.row, full.row]);
  console.log('CPU time per answer at start, 1 instance:');
  console.table(cpu);
  console.log('CPU time per answer at start, 32 instances:');
  console.table(cpu32);
  console.log(`event stream with 32 instances: ${stream.bytesPerSecond} bytes/s, ${stream.framesPerSecond} frames/s (over ${STREAM_SECONDS} s)`);
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`machine load average at the end: ${load}`);
} finally {
  await browser.close();
  await target.stop();
}
