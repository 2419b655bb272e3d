// What a tester debugging a manager sees: SNMPv3 refusals name their reason
// in the packet inspector, an answer shows its error status and index, and
// the instance's traps go out in the version chosen next to the receivers.
// A playbook played through says so. Checked with real Net-SNMP tools and a
// loopback snmptrapd.
// Run: node --test tests/e2e/manager.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { USE_MOCK, bridgeCall, closeProgramPage, freeUdpPort, netSnmp, openPage, openProgramPage, skipReason, startProgram, startTrapReceiver, waitFor } from './harness.mjs';

const reason = skipReason() ?? (USE_MOCK ? 'needs the program' : null);
const NETWORK_TAB = '2. Network, SNMPv3, IPv6 & MQTTS';

describe('debugging a manager against an instance', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  let ups;
  let port = 0;

  const rack = () => bridgeCall(target, 'GetRackState');
  const current = async () => (await rack()).instances.find((v) => v.id === ups.id);
  const inspector = () => page.locator('#packet-inspector-list');

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
    ups = (await rack()).instances[0];
    port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...ups.snmpConfig, bindMode: 'ipv4_any', versionMode: 'all', port });
    await bridgeCall(target, 'StartInstance', ups.id);
    ups = await current();
    if (await page.getByRole('button', { name: 'Expand Packet Inspector' }).isVisible()) {
      await page.getByRole('button', { name: 'Expand Packet Inspector' }).click();
    }
  });

  after(() => closeProgramPage(browser, target));

  it('names the reason of an SNMPv3 refusal instead of the discovery report', async () => {
    const v3 = ups.snmpConfig.v3;
    const get = (args) =>
      netSnmp('snmpget', ['-m', '', '-v3', '-r', '0', '-t', '1', ...args, `127.0.0.1:${port}`, '1.3.6.1.2.1.1.5.0']).catch(
        (err) => err.message,
      );
    const user = (level, name, auth, priv) => {
      const a = ['-l', level, '-u', name];
      if (level !== 'noAuthNoPriv') a.push('-a', 'SHA-256', '-A', auth);
      if (level === 'authPriv') a.push('-x', 'AES', '-X', priv);
      return a;
    };
    for (const [args, shown] of [
      [user('authPriv', 'nobody', v3.authPassphrase, v3.privPassphrase), 'SNMPv3 report: unknown user "nobody" (usmStatsUnknownUserNames)'],
      [user('authNoPriv', v3.username, v3.authPassphrase), `SNMPv3 report: unsupported security level: user "${v3.username}" sent authNoPriv, configured for authPriv`],
      [user('authPriv', v3.username, v3.authPassphrase, 'not-the-privacy-passphrase'), `SNMPv3 report: decryption error for user "${v3.username}"`],
      [user('authPriv', v3.username, 'not-the-auth-passphrase', v3.privPassphrase), `SNMPv3 USM wrong digest for user "${v3.username}"`],
    ]) {
      const answer = await get(args);
      assert.doesNotMatch(answer, /STRING:|^"/, `refused: ${answer}`);
      await inspector().getByText(shown).first().waitFor();
    }
    // The right credentials still read.
    assert.match(await get(user('authPriv', v3.username, v3.authPassphrase, v3.privPassphrase)), /STRING:/);
  });

  it('shows an answer\'s error status and index', async () => {
    const answer = await netSnmp('snmpget', ['-m', '', '-v1', '-c', 'qorvix', '-r', '0', '-t', '2', `127.0.0.1:${port}`, '1.3.6.1.2.1.1.5.0', '1.3.6.1.9.9.9.0']).catch((e) => e.message);
    assert.match(answer, /noSuchName|There is no such variable/);
    await inspector().getByTestId('event-error-status').filter({ hasText: 'noSuchName @ 2' }).first().waitFor();
    const events = await bridgeCall(target, 'GetInspectorEvents');
    assert.ok(events.some((e) => e.errorStatus === 'noSuchName' && e.errorIndex === 2));
  });

  it('sends the traps as SNMPv2c when chosen for the instance, to a plain snmptrapd', async () => {
    const trapd = await startTrapReceiver(null); // community only: an SNMPv3 trap would be dropped
    try {
      await page.getByRole('tab', { name: NETWORK_TAB }).click();
      await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...(await current()).snmpConfig, trapTargets: [trapd.target] });
      // The page learns of a change made behind its back on a later frame: choosing
      // the version before that would apply the page's own (older) receiver list.
      await page.getByText(trapd.target, { exact: true }).first().waitFor();
      const needs = page.getByTestId('receiver-needs');
      await needs.getByText('snmptrapd.conf needs').waitFor();
      await page.getByRole('combobox', { name: 'Trap version' }).selectOption('v2c');
      await waitFor('trap version v2c', async () => (await current()).snmpConfig.trapVersion === 'v2c');
      await needs.getByText('Traps go out as SNMPv2c with the community').waitFor();
      const saved = JSON.parse(fs.readFileSync(path.join(target.dataDir, 'state', 'rack.json'), 'utf8'));
      assert.equal(saved.instances.find((i) => i.id === ups.id).snmp.trapVersion, 'v2c');

      await page.getByRole('button', { name: 'Send Test Trap' }).click();
      await trapd.waitForText('1.3.6.1.2.1.33.2.2');
      assert.match(trapd.output(), /STRING: "UPS-01"/);

      // And back to SNMPv3: the plain receiver gets nothing more.
      await page.getByRole('combobox', { name: 'Trap version' }).selectOption('v3');
      await waitFor('trap version v3', async () => (await current()).snmpConfig.trapVersion === 'v3');
      await assert.rejects(bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...(await current()).snmpConfig, trapVersion: 'v1' }), {
        message: 'invalid trap version "v1" (use v2c or v3)',
      });
    } finally {
      await trapd.stop();
    }
  });
});

describe('a playbook played through', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;

  before(async () => {
    // A short scenario of the user's own beside the shipped ones.
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-'));
    fs.mkdirSync(path.join(dataDir, 'scenarios'), { recursive: true });
    fs.writeFileSync(
      path.join(dataDir, 'scenarios', '00-short.yaml'),
      'id: "00-short"\nname: "Short Outage"\nsteps:\n' +
        '  - name: "Blackout"\n    duration_sec: 1\n    power_mode: "ON_BATTERY"\n' +
        '  - name: "Restored"\n    duration_sec: 1\n    power_mode: "NORMAL"\n',
    );
    target = await startProgram({ dataDir });
    const ups = (await bridgeCall(target, 'GetRackState')).instances[0];
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...ups.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', ups.id);
    browser = await openPage(target);
    page = browser.page;
  });

  after(() => closeProgramPage(browser, target));

  it('says Completed, returns the engine to its mode and logs chaos as chaos', async () => {
    const ups = (await bridgeCall(target, 'GetRackState')).instances[0];
    await page.getByRole('tab', { name: '1. Simulation & Alarms' }).click();
    await page.getByRole('combobox', { name: 'Playbook scenario' }).selectOption('00-short');
    await page.getByRole('button', { name: 'Load Step 1' }).click();
    await page.getByRole('button', { name: 'Play' }).click();
    await browser.waitForToast('Playbook Completed');
    await page.getByText('Step 2/2 • Completed').waitFor();
    const view = (await bridgeCall(target, 'GetRackState')).instances.find((v) => v.id === ups.id);
    assert.equal(view.playbookState.completed, true);
    assert.equal(view.snapshot.operatingMode, 'MANUAL');
    const events = await bridgeCall(target, 'GetInspectorEvents');
    assert.ok(events.some((e) => e.category === 'PLAYBOOK' && e.summary === 'Completed playbook "Short Outage"'));

    // Chaos incidents are the chaos engine's, not the playbook's.
    await bridgeCall(target, 'SetPhysicsConfig', ups.id, { ...view.physicsConfig, chaosMode: true, chaosIntervalSec: 1 });
    await waitFor('a chaos incident', async () =>
      (await bridgeCall(target, 'GetInspectorEvents')).some((e) => e.summary.startsWith('Chaos Incident')),
    15000);
    const chaos = (await bridgeCall(target, 'GetInspectorEvents')).filter((e) => e.summary.startsWith('Chaos Incident'));
    assert.deepEqual([...new Set(chaos.map((e) => e.category))], ['CHAOS']);
    await bridgeCall(target, 'SetPhysicsConfig', ups.id, { ...view.physicsConfig, chaosMode: false });
  });
});
