#!/usr/bin/env node
// Screenshots of tab 3 (catalogue, paste panel, mapping editor, live OID
// table with an edited row) and of the packet inspector at the two reference
// window sizes, against the mock bridge; then checks for page overflow and
// unnamed icon buttons. Usage: node dev/screenshots-mib.mjs [outDir]
import fs from 'node:fs';
import path from 'node:path';
import { startMock } from './mock-server.mjs';
import { launchBrowser } from './browser.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/corvane-shots');
fs.mkdirSync(outDir, { recursive: true });

const mock = await startMock({ instances: 4, still: true, eventsPerTick: 2 });
const sizes = [
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];
const problems = [];

async function checkLayout(page, tag) {
  const overflow = await page.evaluate(() => {
    const doc = document.documentElement;
    const wide = [...document.querySelectorAll('#tab-panel *, section[aria-label="Live Packet Inspector"] *')]
      .filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1)
      .filter((el) => !el.closest('.overflow-auto, .overflow-x-auto, .overflow-hidden, .truncate'))
      .map((el) => el.tagName + '.' + String(el.className).slice(0, 60));
    return { scrollW: doc.scrollWidth, clientW: doc.clientWidth, scrollH: doc.scrollHeight, clientH: doc.clientHeight, wide: wide.slice(0, 5) };
  });
  if (overflow.scrollW > overflow.clientW || overflow.scrollH > overflow.clientH || overflow.wide.length) {
    problems.push(`${tag}: page overflows ${JSON.stringify(overflow)}`);
  }
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll('button, select, input:not([type=hidden]):not([type=file]), textarea')]
      .filter((b) => {
        if (b.getAttribute('aria-label') || b.getAttribute('aria-labelledby')) return false;
        if (b.tagName === 'BUTTON') return !b.textContent.trim();
        return !(b.labels && b.labels.length);
      })
      .map((b) => b.outerHTML.slice(0, 120)),
  );
  if (unnamed.length) problems.push(`${tag}: unnamed controls: ${unnamed.join(' | ')}`);
}

try {
  for (const viewport of sizes) {
    const { context, close } = await launchBrowser(viewport);
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    await page.goto(mock.pageUrl);
    await page.locator('[data-instance-card]').first().waitFor();
    const tag = `${viewport.width}x${viewport.height}`;

    // The 3-phase PowerNet instance, tab 3.
    await page.locator('[data-instance-card]').nth(1).click();
    await page.getByRole('tab', { name: '3. MIB Container & Live OID Table' }).click();
    await page.getByTestId('oid-counter').filter({ hasText: /Showing 150 of/ }).waitFor();
    await page.waitForTimeout(5200);
    await page.screenshot({ path: path.join(outDir, `tab3-${tag}.png`) });
    await checkLayout(page, `${tag} tab3`);

    // Paste panel and mapping editor open, scrolled to them.
    await page.getByRole('button', { name: 'Paste Walk' }).click();
    await page.getByRole('button', { name: 'YAML Mapping' }).click();
    await page.getByRole('textbox', { name: 'Pasted snmpwalk output' }).focus();
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `tab3-panels-${tag}.png`) });
    await checkLayout(page, `${tag} tab3 panels`);
    await page.getByRole('button', { name: 'Close walk paste panel' }).click();
    await page.getByRole('button', { name: 'Close profile mapping editor' }).click();

    // The table: last page (long OID and value), one row pinned, one being edited.
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: 'Next' }).click();
    const gaugeRow = page.locator('tr[data-oid="1.3.6.1.4.1.318.1.1.1.12.8.3.0"]');
    await page.getByRole('searchbox', { name: 'Filter OIDs' }).fill('1.3.6.1.4.1.318.1.1.1.1');
    await gaugeRow.getByRole('button', { name: 'Override OID value manually' }).click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await gaugeRow.getByText('Override').waitFor();
    await page.locator('tr[data-oid*="4294967295"]').getByRole('button', { name: 'Override OID value manually' }).click();
    await page.locator('#tab-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.locator('div.max-h-\\[420px\\]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(outDir, `tab3-table-${tag}.png`) });
    await checkLayout(page, `${tag} tab3 table`);
    await page.keyboard.press('Escape');

    // Inspector: a paused, filtered list with a keyboard-focused control.
    await page.getByRole('combobox', { name: 'Packet inspector instance filter' }).selectOption({ index: 2 });
    await page.getByRole('button', { name: 'Pause' }).click();
    await page.getByRole('button', { name: 'Resume' }).focus();
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `inspector-paused-${tag}.png`) });
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('combobox', { name: 'Packet inspector instance filter' }).selectOption('');
    await page.waitForTimeout(1500);
    await page.screenshot({ path: path.join(outDir, `inspector-${tag}.png`), clip: { x: 0, y: viewport.height - 260, width: viewport.width, height: 260 } });
    await page.getByRole('button', { name: 'Collapse Packet Inspector' }).click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `inspector-collapsed-${tag}.png`) });
    await checkLayout(page, `${tag} collapsed`);
    await close();
  }
} finally {
  await mock.close();
}

console.log(`screenshots in ${outDir}`);
if (problems.length) {
  console.log(problems.join('\n'));
  process.exitCode = 1;
}
