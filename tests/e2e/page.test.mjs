// The page driven in headless Chromium against the program in headless mode,
// checked from outside with Net-SNMP tools. Run: node --test tests/e2e/
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  bridgeCall,
  freeUdpPort,
  openPage,
  skipReason,
  sleep,
  snmpget,
  startProgram,
  startTrapReceiver,
  waitFor,
} from './harness.mjs';

const reason = skipReason();
const SYS_UPTIME = '1.3.6.1.2.1.1.3.0';

describe('page against the program', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  const real = () => target.kind === 'program';

  const cards = () => page.locator('[data-instance-card]');
  const card = (name) => cards().filter({ has: page.getByRole('button', { name, exact: true }) });
  const toast = (title) => browser.waitForToast(title);
  const rack = () => bridgeCall(target, 'GetRackState');

  /** Moves an instance to a free loopback port (ports like 1161 may be taken on a shared machine). */
  async function moveToFreePort(id) {
    const view = (await rack()).instances.find((v) => v.id === id);
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', id, { ...view.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', id);
    return port;
  }

  /** Polls snmpget until it answers `want` (the value reaches the tree after the call returns). */
  async function expectSnmp(port, oid, want) {
    let last = '';
    await waitFor(`${oid} = ${want} at port ${port}`, async () => {
      last = await snmpget(port, oid).catch((e) => e.message);
      return want instanceof RegExp ? want.test(last) : last === String(want);
    }, 10000).catch((e) => assert.fail(`${e.message}; last answer: ${last}`));
  }

  async function selectInstance(name) {
    await card(name).getByRole('button', { name, exact: true }).click();
    await page.getByLabel('Shown instance').getByText(name, { exact: true }).waitFor();
  }

  before(async () => {
    target = await startProgram();
    browser = await openPage(target);
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await target?.stop();
  });

  it('adds, clones, renames, stops, starts and deletes instances', async () => {
    const start = await cards().count();
    await page.getByRole('button', { name: '+ Add Virtual UPS (up to 32)' }).click();
    await toast('Added ');
    await waitFor('the new card', async () => (await cards().count()) === start + 1);
    const added = (await rack()).instances.at(-1);
    await card(added.name).waitFor();

    await card(added.name).getByRole('button', { name: 'Clone Virtual UPS' }).click();
    await toast(`Cloned to ${added.name} (Clone)`);
    const clone = card(`${added.name} (Clone)`);
    await clone.hover();
    await clone.getByRole('button', { name: 'Rename Virtual UPS' }).click();
    await page.getByRole('textbox', { name: 'Virtual UPS name' }).fill('  E2E Renamed  ');
    await page.keyboard.press('Enter');
    const renamed = card('E2E Renamed');
    await renamed.waitFor();
    const cloneId = (await rack()).instances.find((v) => v.name === 'E2E Renamed').id;

    const port = real() ? await moveToFreePort(cloneId) : 0;
    await renamed.getByRole('button', { name: 'Stop', exact: true }).click();
    await renamed.getByText('Stopped', { exact: true }).waitFor();
    if (real()) await assert.rejects(snmpget(port, SYS_UPTIME));
    await renamed.getByRole('button', { name: 'Start', exact: true }).click();
    await renamed.getByText('Running', { exact: true }).waitFor();
    if (real()) await expectSnmp(port, SYS_UPTIME, /\d/);

    for (const name of ['E2E Renamed', added.name]) {
      await card(name).getByRole('button', { name: 'Delete Virtual UPS' }).click();
      await card(name).waitFor({ state: 'detached' });
    }
    await toast('Virtual UPS Deleted');
    assert.equal(await cards().count(), start);
    assert.deepEqual(browser.errors, []);
  });

  it('a released slider value is served over SNMP', async () => {
    const first = (await rack()).instances[0];
    const port = real() ? await moveToFreePort(first.id) : 0;
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
    const slider = page.locator('#slider-1');
    await slider.focus();
    await page.keyboard.press('End');
    for (let i = 0; i < 43; i++) await page.keyboard.press('ArrowLeft');
    await page.getByTestId('slider-value-1').filter({ hasText: '237 V' }).waitFor();
    await waitFor('the slider value in the rack', async () => {
      const v = (await rack()).instances.find((x) => x.id === first.id);
      return v.snapshot.telemetry.inputVoltageV === 237;
    });
    if (real()) await expectSnmp(port, '1.3.6.1.2.1.33.1.3.3.1.3.1', 237);
  });

  it('switches the power mode and the alarms', async () => {
    const first = (await rack()).instances[0];
    const port = real() ? await moveToFreePort(first.id) : 0;
    await selectInstance(first.name);
    const onBattery = page.getByRole('button', { name: /On Battery \(5\)/ });
    await onBattery.click();
    await onBattery.getByText('ACTIVE').waitFor();
    await card(first.name).getByText('ON BATTERY (5)').waitFor();
    if (real()) await expectSnmp(port, '1.3.6.1.2.1.33.1.4.1.0', 5);

    await page.getByRole('switch', { name: 'Battery Low (Code 3)' }).click();
    await page.getByRole('heading', { name: 'Active Alarms (1/8)' }).waitFor();
    if (real()) await expectSnmp(port, '1.3.6.1.2.1.33.1.6.1.0', /^[1-9]/);

    await page.getByRole('button', { name: 'Reset All (Normal)' }).click();
    await page.getByRole('heading', { name: 'Active Alarms (0/8)' }).waitFor();
    await page.getByRole('button', { name: /Normal \/ Inverter \(3\)/ }).click();
    await page.getByRole('button', { name: /Normal \/ Inverter \(3\)/ }).getByText('ACTIVE').waitFor();
    if (real()) await expectSnmp(port, '1.3.6.1.2.1.33.1.4.1.0', 3);
  });

  it('loads, plays and pauses a playbook', async () => {
    const first = (await rack()).instances[0];
    await selectInstance(first.name);
    const select = page.getByRole('combobox', { name: 'Playbook scenario' });
    const options = await select.locator('option').allTextContents();
    assert.ok(options.length >= 1 && !options[0].startsWith('No scenarios'), `scenarios: ${options}`);
    await page.getByRole('button', { name: 'Load Step 1' }).click();
    await toast('Playbook Loaded');
    await page.getByText(/^Step 1\/\d+ • Paused$/).waitFor();
    // The packet inspector under the tabs has a Pause button of its own.
    const panel = page.locator('#tab-panel');
    await panel.getByRole('button', { name: 'Play', exact: true }).click();
    await page.getByText(/^Step \d+\/\d+ • \d+s$/).waitFor();
    await panel.getByRole('button', { name: 'Pause', exact: true }).click();
    await page.getByText(/^Step \d+\/\d+ • Paused$/).waitFor();
    await panel.getByRole('button', { name: 'Reset', exact: true }).click();
  });

  it('applies a listener change to a new port, where the agent then answers', async () => {
    const first = (await rack()).instances[0];
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    const port = await freeUdpPort();
    await page.getByRole('spinbutton', { name: 'UDP Port' }).fill(String(port));
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor();
    await page.getByRole('button', { name: 'Apply & Restart Listener' }).click();
    await toast(`Listener Applied & Running on ${first.name}`);
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor({ state: 'detached' });
    await page.getByLabel('Shown instance').getByText(`UDP :${port} • Running`).waitFor();
    if (real()) await expectSnmp(port, SYS_UPTIME, /\d/);
  });

  it('adds a trap receiver and sends it a test trap', async () => {
    const first = (await rack()).instances[0];
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    const trapd = real() ? await startTrapReceiver(first.snmpConfig) : null;
    try {
      const receiver = trapd?.target ?? '127.0.0.1:1162';
      const input = page.getByRole('textbox', { name: 'Trap receiver' });
      await input.fill(receiver);
      await input.press('Enter');
      await page.getByRole('button', { name: `Remove trap receiver ${receiver}` }).waitFor();
      await waitFor('the receiver in the rack', async () =>
        ((await rack()).instances.find((v) => v.id === first.id).snmpConfig.trapTargets ?? []).includes(receiver),
      );
      await page.getByRole('button', { name: 'Send Test Trap' }).click();
      await toast('Test SNMP Trap Dispatched');
      if (trapd) await trapd.waitForText('1.3.6.1.2.1.33.2.2');
    } finally {
      await trapd?.stop();
    }
  });

  it('a port clash shows one port-error toast, not one per tick', async () => {
    const [a] = (await rack()).instances;
    const port = await moveToFreePort(a.id);
    await page.getByRole('button', { name: '+ Add Virtual UPS (up to 32)' }).click();
    await waitFor('the added instance', async () => (await rack()).instances.length >= 2);
    const b = (await rack()).instances.at(-1);
    await selectInstance(b.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    await page.getByRole('spinbutton', { name: 'UDP Port' }).fill(String(port));
    await page.getByRole('button', { name: 'Apply & Restart Listener' }).click();
    const title = `Port Error on ${b.name} (UDP ${port})`;
    await toast(title);
    await page.getByText(`UDP Socket Port Error on ${b.name}`).waitFor();
    await sleep(2000); // eight ticks that still report the same error
    assert.equal((await browser.toasts(title)).length, 1);
  });
});
