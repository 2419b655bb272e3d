// The per-phase controls of a 3-phase instance as the page drives them,
// checked from outside with snmpget: moving L2's input voltage changes only
// row 2 of upsInputVoltage. With CORVANE_E2E_SHOTS=DIR the expanded section
// is also photographed at 1280×800 and 1920×1080 into DIR.
// Run: node --test tests/e2e/phases.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { USE_MOCK, bridgeCall, closeProgramPage, freeUdpPort, openProgramPage, skipReason, snmpget, waitFor } from './harness.mjs';

const reason = skipReason() ?? (USE_MOCK ? 'the mock bridge has no per-phase state' : null);
const UPS_INPUT_VOLTAGE = '1.3.6.1.2.1.33.1.3.3.1.3';
const SHOTS = process.env.CORVANE_E2E_SHOTS;

describe('per-phase controls against the program', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  const rack = () => bridgeCall(target, 'GetRackState');
  const card = (name) => page.locator('[data-instance-card]').filter({ has: page.getByRole('button', { name, exact: true }) });

  async function selectInstance(name) {
    await card(name).getByRole('button', { name, exact: true }).click();
    await page.getByLabel('Shown instance').getByText(name, { exact: true }).waitFor();
  }

  const rows = (port) => Promise.all([1, 2, 3].map((k) => snmpget(port, `${UPS_INPUT_VOLTAGE}.${k}`)));

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
  });

  after(() => closeProgramPage(browser, target));

  it('L2 input voltage moves row 2 of upsInputVoltage only', async () => {
    const single = (await rack()).instances[0];
    const added = await bridgeCall(target, 'AddInstance', { name: 'E2E Three Phase', mibModule: 'UPS-MIB', phases: 3 });
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', added.id, { ...added.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', added.id);

    // A single-phase instance has no phase section.
    await selectInstance(single.name);
    await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
    await page.locator('#slider-1').waitFor();
    assert.equal(await page.getByTestId('phase-controls').count(), 0);

    // A 3-phase one has it, collapsed.
    await selectInstance(added.name);
    const toggle = page.getByTestId('phase-controls').getByRole('button', { name: /^Phases/ });
    await toggle.waitFor();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#slider-112').count(), 0);
    await waitFor('three balanced rows', async () => (await rows(port)).join() === '230,230,230');

    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    const l2 = page.locator('#slider-112');
    await l2.focus();
    for (let i = 0; i < 18; i++) await page.keyboard.press('ArrowLeft');
    await page.getByTestId('slider-value-112').filter({ hasText: '212 V' }).waitFor();

    let last = [];
    await waitFor('row 2 at 212 V', async () => {
      last = await rows(port);
      return last[1] === '212';
    }).catch((e) => assert.fail(`${e.message}; rows: ${last.join()}`));
    assert.deepEqual(last, ['230', '212', '230']);
    // The overall slider shows the phases' mean; L1 and L3 kept theirs.
    const view = (await rack()).instances.find((v) => v.id === added.id);
    assert.equal(view.snapshot.telemetry.inputVoltageV, 224);
    assert.deepEqual(view.snapshot.telemetry.phases.map((p) => p.inputVoltageV), [230, 212, 230]);
    await page.getByTestId('slider-value-1').filter({ hasText: '224 V' }).waitFor();
    await page.getByTestId('slider-value-111').filter({ hasText: '230 V' }).waitFor();

    if (SHOTS) {
      for (const [width, height] of [[1280, 800], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.getByTestId('phase-controls').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, `phases-${width}x${height}.png`) });
      }
    }
    assert.deepEqual(browser.errors, []);
  });
});
