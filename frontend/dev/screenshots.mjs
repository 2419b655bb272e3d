#!/usr/bin/env node
// Screenshots of both instance tabs at the two reference window sizes,
// against the mock bridge. Usage: node dev/screenshots.mjs [outDir]
import fs from 'node:fs';
import path from 'node:path';
import { startMock } from './mock-server.mjs';
import { launchBrowser } from './browser.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/corvane-shots');
fs.mkdirSync(outDir, { recursive: true });

const mock = await startMock({ instances: 6, portError: true, still: true });
const sizes = [
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];
const problems = [];

try {
  for (const viewport of sizes) {
    const { context, close } = await launchBrowser(viewport);
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    await page.goto(mock.pageUrl);
    await page.getByText('VIRTUAL UPS RACK').waitFor();
    await page.locator('[data-instance-card]').first().waitFor();
    // Let the first load's toasts go so they do not cover the panels.
    await page.waitForTimeout(5200);
    const tag = `${viewport.width}x${viewport.height}`;

    await page.screenshot({ path: path.join(outDir, `tab1-${tag}.png`) });

    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `tab2-${tag}.png`) });

    // Port-error instance, scrolled tab 2, with keyboard focus on a control.
    await page.locator('[data-instance-card]').nth(2).click();
    await page.getByRole('spinbutton').first().fill('1170');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `tab2-porterror-focus-${tag}.png`) });

    // Tab 1 with a keyboard-focused slider and a toast stack.
    await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
    await page.locator('[data-instance-card]').nth(1).click();
    await page.getByRole('button', { name: 'Test Trap' }).click();
    await page.getByRole('button', { name: 'Reset All Sliders' }).click();
    await page.keyboard.press('Tab');
    await page.locator('#slider-5').focus();
    for (let i = 0; i < 50; i++) await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(outDir, `tab1-focus-toasts-${tag}.png`) });

    // The lower half of both tabs (automation; trap, fault and MQTT sections).
    await page.locator('#tab-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `tab1-bottom-${tag}.png`) });
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    await page.locator('#tab-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(outDir, `tab2-bottom-${tag}.png`) });

    // Layout overflow: nothing may be wider than the window.
    const overflow = await page.evaluate(() => {
      const doc = document.documentElement;
      return { scrollW: doc.scrollWidth, clientW: doc.clientWidth, scrollH: doc.scrollHeight, clientH: doc.clientHeight };
    });
    if (overflow.scrollW > overflow.clientW || overflow.scrollH > overflow.clientH) {
      problems.push(`${tag}: page overflows ${JSON.stringify(overflow)}`);
    }
    // Icon-only buttons need an accessible name.
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll('button')]
        .filter((b) => !(b.getAttribute('aria-label') || b.textContent.trim() || b.getAttribute('aria-labelledby')))
        .map((b) => b.outerHTML.slice(0, 120)),
    );
    if (unnamed.length) problems.push(`${tag}: unnamed buttons: ${unnamed.join(' | ')}`);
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
