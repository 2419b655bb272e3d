// Write access and the UPS controls as the page drives them, checked from
// outside with snmpset/snmpget and the saved rack.json.
// Run: node --test tests/e2e/controls.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridgeCall, closeProgramPage, freeUdpPort, netSnmp, openProgramPage, skipReason, snmpget, waitFor } from './harness.mjs';

const reason = skipReason();
const SYS_CONTACT = '1.3.6.1.2.1.1.4.0';
const SHUTDOWN_AFTER_DELAY = '1.3.6.1.2.1.33.1.8.2.0';
const TEST_ID = '1.3.6.1.2.1.33.1.7.1.0';
const TEST_SPIN_LOCK = '1.3.6.1.2.1.33.1.7.2.0';
const TEST_RESULTS_SUMMARY = '1.3.6.1.2.1.33.1.7.3.0';
const QUICK_TEST = '1.3.6.1.2.1.33.1.7.7.3'; // upsTestGeneralSystemsTest
const CALIBRATION = '1.3.6.1.4.1.318.1.1.1.7.2.5.0'; // upsAdvTestRuntimeCalibration
const CALIBRATION_RESULTS = '1.3.6.1.4.1.318.1.1.1.7.2.6.0'; // upsAdvTestCalibrationResults
const WRITE_COMMUNITY = 'e2e-rw-Kest5520';
const TAB2 = '2. Network, SNMPv3, IPv6 & MQTTS';
const PENDING = 'Pending changes • Click Apply & Restart Listener to save';

describe('write access and controls against the program', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  const real = () => target.kind === 'program';
  const rack = () => bridgeCall(target, 'GetRackState');
  const toast = (title) => browser.waitForToast(title);
  const snmpset = (port, community, ...binding) =>
    netSnmp('snmpset', ['-m', '', '-v2c', '-c', community, '-r', '1', '-t', '2', `127.0.0.1:${port}`, ...binding]);

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
  });

  after(() => closeProgramPage(browser, target));

  it('write access edited and saved', async () => {
    const first = (await rack()).instances[0];
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', first.id, { ...first.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', first.id);
    await page.locator('[data-instance-card]').getByRole('button', { name: first.name, exact: true }).click();
    await page.getByRole('tab', { name: TAB2 }).click();
    const command = page.getByTestId('quick-cli');
    if (real()) await command.filter({ hasText: `:${port} ` }).waitFor();

    // The write community is a key: hidden until shown, and never the read community.
    const write = page.getByTestId('write-community');
    assert.equal(await write.getAttribute('type'), 'password');
    await write.fill(first.snmpConfig.readCommunity);
    await page.getByRole('button', { name: 'Apply & Restart Listener' }).click();
    await toast('Network Listener Update Failed');
    await page.getByText(PENDING).waitFor();
    assert.equal((await rack()).instances[0].snmpConfig.writeCommunity ?? '', '');

    await write.fill(WRITE_COMMUNITY);
    await page.getByTestId('v3-write-access').check();
    await page.getByRole('button', { name: 'Show Keys' }).click();
    assert.equal(await write.getAttribute('type'), 'text');
    await page.getByRole('button', { name: 'Hide Keys' }).click();
    await page.getByRole('button', { name: 'Apply & Restart Listener' }).click();
    await toast(`Listener Applied & Running on ${first.name}`);
    await page.getByText(PENDING).waitFor({ state: 'detached' });
    const cfg = (await rack()).instances.find((v) => v.id === first.id).snmpConfig;
    assert.equal(cfg.writeCommunity, WRITE_COMMUNITY);
    assert.equal(cfg.v3.writeAccess, true);
    // Saved with the rack, protected like the v3 keys.
    if (target.dataDir) {
      const file = path.join(target.dataDir, 'state', 'rack.json');
      await waitFor('rack.json with write access', async () => /"writeAccess": true/.test(fs.readFileSync(file, 'utf8')));
      const saved = fs.readFileSync(file, 'utf8');
      assert.ok(!saved.includes(WRITE_COMMUNITY), 'the write community is stored in clear');
      assert.match(saved, /"writeCommunity": "enc:/);
    }
    if (real()) {
      // The write community writes; the read community only reads.
      await waitFor('a SET with the write community', () =>
        snmpset(port, WRITE_COMMUNITY, SYS_CONTACT, 's', 'e2e operator').then(() => true, () => false),
      );
      assert.equal(await snmpget(port, SYS_CONTACT), '"e2e operator"');
      await assert.rejects(snmpset(port, first.snmpConfig.readCommunity, SYS_CONTACT, 's', 'x'), /noAccess/);
    }
  });

  // The first instance answering the write community on a free port, shown
  // on the page's first tab with nothing running.
  const startWritable = async () => {
    const first = (await rack()).instances[0];
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', first.id, {
      ...first.snmpConfig,
      bindMode: 'ipv4_any',
      port,
      writeCommunity: WRITE_COMMUNITY,
    });
    await bridgeCall(target, 'StartInstance', first.id);
    await page.locator('[data-instance-card]').getByRole('button', { name: first.name, exact: true }).click();
    await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
    await page.getByText('No countdown or self-test running.').waitFor();
    return { first, port };
  };

  it('a countdown started by snmpset appears on the page and Cancel stops it', async (t) => {
    if (!real()) return t.skip('needs the program: the countdown comes from snmpset');
    const { first, port } = await startWritable();

    await waitFor('the shutdown SET', () =>
      snmpset(port, WRITE_COMMUNITY, SHUTDOWN_AFTER_DELAY, 'i', '60').then(() => true, () => false),
    );
    const countdown = page.getByTestId('countdown');
    await countdown.filter({ hasText: /Shutdown in (60|59|58|57|56|55)s/ }).waitFor();
    assert.match(await snmpget(port, SHUTDOWN_AFTER_DELAY), /^(60|59|58|57|56|55)$/);

    await countdown.getByRole('button', { name: 'Cancel' }).click();
    await countdown.waitFor({ state: 'detached' });
    await page.getByText('No countdown or self-test running.').waitFor();
    const view = (await rack()).instances.find((v) => v.id === first.id);
    assert.equal(view.controls.countdown, null);
    assert.equal(view.snapshot.powerMode, 'NORMAL');
    // Nothing pending any more, and the output stays on (upsOutputSource normal(3)).
    assert.equal(await snmpget(port, SHUTDOWN_AFTER_DELAY), '-1');
    assert.equal(await snmpget(port, '1.3.6.1.2.1.33.1.4.1.0'), '3');
  });

  it('a self-test started by snmpset is cancelled on the page and reads aborted', async (t) => {
    if (!real()) return t.skip('needs the program: the self-test comes from snmpset');
    const { first, port } = await startWritable();
    // Under the spin lock, as a manager starts a test.
    await waitFor('the self-test SET', () =>
      snmpget(port, TEST_SPIN_LOCK)
        .then((lock) => snmpset(port, WRITE_COMMUNITY, TEST_SPIN_LOCK, 'i', lock, TEST_ID, 'o', QUICK_TEST))
        .then(() => true, () => false),
    );
    assert.equal(await snmpget(port, TEST_RESULTS_SUMMARY), '5'); // inProgress
    const chip = page.getByTestId('self-test');
    await chip.waitFor();
    await page.getByRole('button', { name: 'Cancel the self-test' }).click();
    await chip.waitFor({ state: 'detached' });
    await page.getByText('No countdown or self-test running.').waitFor();
    assert.equal((await rack()).instances.find((v) => v.id === first.id).controls.selfTest, null);
    assert.equal(await snmpget(port, TEST_RESULTS_SUMMARY), '4'); // aborted
  });

  it('a runtime calibration started by snmpset shows on the page and Cancel ends it', async (t) => {
    if (!real()) return t.skip('needs the program: the calibration comes from snmpset');
    const first = (await rack()).instances[0];
    await bridgeCall(target, 'SetInstanceMIB', first.id, 'PowerNet-MIB', 1);
    const { port } = await startWritable();
    await bridgeCall(target, 'SetTelemetrySlider', first.id, 'battery_capacity_pct', 100);
    await waitFor('the calibration SET', () =>
      snmpset(port, WRITE_COMMUNITY, CALIBRATION, 'i', '2').then(() => true, () => false),
    );
    assert.equal(await snmpget(port, CALIBRATION_RESULTS), '3'); // inProgress
    const chip = page.getByTestId('calibration');
    await chip.filter({ hasText: /Runtime calibration • \d+% → 25%/ }).waitFor();
    await page.getByRole('button', { name: 'Cancel the runtime calibration' }).click();
    await chip.waitFor({ state: 'detached' });
    const view = (await rack()).instances.find((v) => v.id === first.id);
    assert.equal(view.controls.calibration, null);
    assert.equal(view.snapshot.powerMode, 'NORMAL');
    assert.equal(await snmpget(port, CALIBRATION_RESULTS), '5'); // calibrationAborted
  });
});
