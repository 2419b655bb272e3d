// The page driven in headless Chromium against the program in headless mode,
// checked from outside with Net-SNMP tools. Run: node --test tests/e2e/
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  bridgeCall,
  closeProgramPage,
  freeUdpPort,
  netSnmp,
  openProgramPage,
  skipReason,
  sleep,
  snmpget,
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
  /** Through the Add dialog, with what it proposes. */
  const addInstance = async () => {
    await page.getByRole('button', { name: '+ Add Virtual UPS (up to 32)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Virtual UPS' });
    await dialog.getByRole('button', { name: 'Add Virtual UPS' }).click();
    await dialog.waitFor({ state: 'detached' });
  };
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
    ({ target, browser, page } = await openProgramPage());
  });

  after(() => closeProgramPage(browser, target));

  it('adds, clones, renames, stops, starts and deletes instances', async () => {
    const start = await cards().count();
    await addInstance();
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
      await page.getByRole('dialog', { name: `Delete ${name}?` }).getByRole('button', { name: 'Delete' }).click();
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
    // Reset goes back to the first step, paused, with that step's settings applied.
    await page.getByText(/^Step 1\/\d+ • Paused$/).waitFor();
    await waitFor('the playbook back at step 1', async () => {
      const pb = (await rack()).instances.find((v) => v.id === first.id).playbookState;
      return pb.stepIndex === 0 && pb.playing === false && pb.scenarioId !== '';
    });
    await page.locator('#packet-inspector-list').getByText(/Reset playbook ".+" to step 1/).first().waitFor();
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
    await addInstance();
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

  it('tab 2 MQTT: fields stay a draft until applied; a failed apply reloads the rack and says so', async () => {
    const first = (await rack()).instances[0];
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    const topic = page.getByRole('textbox', { name: 'Topic Template' });
    await topic.fill('e2e/{instanceId}/state');
    await sleep(600); // a few ticks: the draft is not sent by typing
    assert.notEqual((await rack()).instances.find((v) => v.id === first.id).mqttConfig.topicTemplate, 'e2e/{instanceId}/state');
    await page.getByRole('button', { name: 'Apply MQTTS' }).click();
    await toast('Cloud MQTTS Settings Saved');
    assert.ok((await browser.toasts('MQTTS telemetry disabled')).length > 0);
    await waitFor('the topic in the rack', async () =>
      (await rack()).instances.find((v) => v.id === first.id).mqttConfig.topicTemplate === 'e2e/{instanceId}/state',
    );

    // Enabling with a CA file that does not exist fails before any connection is tried.
    await page.getByRole('textbox', { name: 'Broker URL' }).fill('mqtts://127.0.0.1:1');
    await page.getByRole('textbox', { name: 'CA Cert' }).fill('/nonexistent/corvane-e2e/ca.crt');
    await page.getByRole('checkbox', { name: 'Enable Direct MQTTS Telemetry (TLS 1.2/1.3)' }).check();
    await toast('Cloud MQTTS Configuration Error');
    assert.equal((await browser.toasts('Cloud MQTTS Settings Saved')).length, 1);
    const after = (await rack()).instances.find((v) => v.id === first.id);
    assert.equal(after.mqttState, 'Error');
    await page.locator('#tab-panel').getByText('Error', { exact: true }).waitFor();
    await page.getByRole('checkbox', { name: 'Enable Direct MQTTS Telemetry (TLS 1.2/1.3)' }).uncheck();
    await toast('MQTTS telemetry disabled');
    await waitFor('the publisher disabled', async () => (await rack()).instances.find((v) => v.id === first.id).mqttConfig.enabled === false);
  });

  it('tab 2 fault injection: comm lost silences the agent, latency and drop reach the rack', async () => {
    const first = (await rack()).instances[0];
    const port = real() ? await moveToFreePort(first.id) : 0;
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    const faults = async () => (await rack()).instances.find((v) => v.id === first.id).snmpConfig.faults;
    const commLost = page.getByRole('switch', { name: 'Comm Lost / SNMP Timeout' });
    await commLost.click();
    await page.getByRole('switch', { name: 'Comm Lost / SNMP Timeout', checked: true }).waitFor();
    await waitFor('comm lost in the rack', async () => (await faults()).commLost === true);
    if (real()) await assert.rejects(snmpget(port, SYS_UPTIME));
    await commLost.click();
    await waitFor('comm lost cleared', async () => (await faults()).commLost === false);
    if (real()) await expectSnmp(port, SYS_UPTIME, /\d/);

    const latency = page.locator('#slider-14');
    await latency.focus();
    await page.keyboard.press('ArrowRight');
    await page.getByTestId('slider-value-14').filter({ hasText: '50 ms' }).waitFor();
    await waitFor('the latency in the rack', async () => (await faults()).latencyMs === 50);
    await page.getByRole('button', { name: 'Reset SNMP Response Latency to default' }).click();
    await waitFor('the latency reset', async () => (await faults()).latencyMs === 0);
    const drop = page.locator('#slider-15');
    await drop.focus();
    await page.keyboard.press('End');
    await page.getByTestId('slider-value-15').filter({ hasText: '100 %' }).waitFor();
    await waitFor('the drop rate in the rack', async () => (await faults()).packetDropPct === 100);
    if (real()) await assert.rejects(snmpget(port, SYS_UPTIME));
    await page.getByRole('button', { name: 'Reset UDP Packet Drop to default' }).click();
    await waitFor('the drop rate reset', async () => (await faults()).packetDropPct === 0);
  });

  it('tab 2 SNMPv3: a new user is a pending draft, saved, then answers; shown keys show in the test command', async () => {
    const first = (await rack()).instances[0];
    const port = real() ? await moveToFreePort(first.id) : 0;
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    const cfg = (await rack()).instances.find((v) => v.id === first.id).snmpConfig;
    const command = page.getByTestId('quick-cli');
    // The draft is reset whenever the instance's configuration changes, so edits wait for the moved port to arrive.
    if (real()) await command.filter({ hasText: `:${port} ` }).waitFor();
    await page.getByRole('combobox', { name: 'Accepted SNMP Protocol Versions' }).selectOption('all');
    await page.getByRole('textbox', { name: 'USM Username' }).fill('e2eops');
    await page.getByLabel('Auth Key (≥ 8 chars)').fill('e2e-auth-pass');
    await page.getByLabel('Priv Key (≥ 8 chars)').fill('e2e-priv-pass');
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor();
    await command.filter({ hasText: /-u e2eops .*-A '\*\*\*' -x \S+ -X '\*\*\*'/ }).waitFor();
    await page.getByRole('button', { name: 'Show Keys' }).click();
    await command.filter({ hasText: /-A e2e-auth-pass -x \S+ -X e2e-priv-pass/ }).waitFor();
    await page.getByRole('button', { name: 'Hide Keys' }).click();
    await command.filter({ hasText: /-A '\*\*\*'/ }).waitFor();

    await page.getByRole('button', { name: 'Save USM Credentials' }).click();
    await toast(`Listener Applied & Running on ${first.name}`);
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor({ state: 'detached' });
    const v3 = (await rack()).instances.find((v) => v.id === first.id).snmpConfig.v3;
    assert.equal(v3.username, 'e2eops');
    if (real()) {
      const auth = /256/.test(v3.authProtocol) ? 'SHA-256' : /sha/i.test(v3.authProtocol) ? 'SHA' : 'MD5';
      const priv = /des/i.test(v3.privProtocol) ? 'DES' : 'AES';
      const args = ['-m', '', '-v3', '-l', 'authPriv', '-u', 'e2eops', '-a', auth, '-A', 'e2e-auth-pass', '-x', priv, '-X', 'e2e-priv-pass'];
      await waitFor('an SNMPv3 answer', () =>
        netSnmp('snmpget', [...args, '-r', '1', '-t', '2', '-Oqv', `127.0.0.1:${port}`, SYS_UPTIME]).then(() => true, () => false),
      );
      await assert.rejects(netSnmp('snmpget', [...args.slice(0, 10), 'wrong-pass-1', ...args.slice(11), '-r', '0', '-t', '1', `127.0.0.1:${port}`, SYS_UPTIME]));
    }
    // Back to the community the other tests use.
    await bridgeCall(target, 'UpdateNetworkConfig', first.id, { ...cfg, port });
    await waitFor('the restored listener on the page', async () => !/-u e2eops/.test(await command.textContent()));
  });

  it('a failed Apply keeps the draft pending, and a later Start sends it', async () => {
    const first = (await rack()).instances[0];
    await selectInstance(first.name);
    await page.getByRole('tab', { name: '2. Network, SNMPv3, IPv6 & MQTTS' }).click();
    await page.getByLabel('Auth Key (≥ 8 chars)').fill('short');
    await page.getByRole('combobox', { name: 'Accepted SNMP Protocol Versions' }).selectOption('all');
    await page.getByRole('button', { name: 'Apply & Restart Listener' }).click();
    await toast('Network Listener Update Failed');
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor();
    const before = (await rack()).instances.find((v) => v.id === first.id).snmpConfig.v3.authPassphrase;
    assert.notEqual(before, 'short');
    // Start from the sidebar sends the pending draft first: the program refuses it again.
    await card(first.name).getByRole('button', { name: 'Stop', exact: true }).click();
    await card(first.name).getByText('Stopped', { exact: true }).waitFor();
    await card(first.name).getByRole('button', { name: 'Start', exact: true }).click();
    await toast('Start Listener Failed');
    await page.getByLabel('Auth Key (≥ 8 chars)').fill(before);
    await page.getByText('Pending changes • Click Apply & Restart Listener to save').waitFor({ state: 'detached' });
    await card(first.name).getByRole('button', { name: 'Start', exact: true }).click();
    await card(first.name).getByText('Running', { exact: true }).waitFor();
  });

  it('header Start All / Stop All and the catalogue refresh', async () => {
    // At the smallest reference width the two are icons, still there and named.
    await page.setViewportSize({ width: 1280, height: 800 });
    try {
      await page.getByRole('button', { name: 'Stop All', exact: true }).click();
      await toast('Stopped All UPS Instances');
      await waitFor('every instance stopped', async () => (await rack()).instances.every((v) => v.snmpState === 'Stopped'));
      assert.equal(await cards().getByText('Running', { exact: true }).count(), 0);
      await page.getByRole('button', { name: 'Start All', exact: true }).click();
      await toast('Started All UPS Instances');
      await waitFor('instances started', async () => (await rack()).instances.some((v) => v.snmpState !== 'Stopped'));

      await page.locator('header').getByRole('button', { name: 'Refresh MIB container' }).click();
      await toast('MIB Container Refreshed');
      const [t] = await browser.toasts('MIB Container Refreshed');
      assert.match(t.text, /\d+ module\(s\) parsed OK/);
      await page.locator('#packet-inspector-list').getByText(/Refreshed MIB container \(\d+\/\d+ MIB files OK\)/).first().waitFor();
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('a full rack of 32 disables Add; a single instance offers no Delete', async () => {
    const counter = page.getByRole('complementary', { name: 'Virtual UPS rack' });
    const add = page.getByRole('button', { name: '+ Add Virtual UPS (up to 32)' });
    for (let n = (await rack()).instances.length; n < 32; n++) {
      await bridgeCall(target, 'AddInstance', { name: '', mibModule: 'UPS-MIB', phases: 1, port: 0 });
    }
    await counter.getByText('32 / 32', { exact: true }).waitFor();
    assert.equal(await add.isDisabled(), true);
    await assert.rejects(bridgeCall(target, 'AddInstance', { name: '', mibModule: 'UPS-MIB', phases: 1, port: 0 }));

    const all = (await rack()).instances;
    for (const v of all.slice(1)) await bridgeCall(target, 'DeleteInstance', v.id);
    await counter.getByText('1 / 32', { exact: true }).waitFor();
    await cards().first().getByRole('button', { name: 'Clone Virtual UPS' }).waitFor();
    assert.equal(await cards().getByRole('button', { name: 'Delete Virtual UPS' }).count(), 0);
    assert.equal(await add.isDisabled(), false);
    assert.deepEqual(browser.errors, []);
  });

  it('the 127.0.0.X:161 Fleet button binds every instance to its loopback address', async () => {
    await addInstance();
    await waitFor('two instances', async () => (await rack()).instances.length === 2);
    await page.getByRole('button', { name: '127.0.0.X:161 Fleet' }).click();
    await page.getByRole('dialog', { name: 'Move the rack to 127.0.0.X:161?' }).getByRole('button', { name: 'Move 2 instance(s)' }).click();
    await waitFor('every instance on 127.0.0.N:161', async () =>
      (await rack()).instances.every((v, i) => v.snmpConfig.bindIp === `127.0.0.${i + 1}` && v.snmpConfig.port === 161),
    );
    const views = (await rack()).instances;
    if (views.every((v) => v.snmpState === 'Running')) {
      // The copy toast names the addresses; each agent answers on its own.
      await toast('Copied Agent Target IPs (UDP :161)');
      const [t] = await browser.toasts('Copied Agent Target IPs (UDP :161)');
      assert.match(t.text, /127\.0\.0\.1.*127\.0\.0\.2/);
      if (real()) {
        for (const v of views) {
          const at = `${v.snmpConfig.bindIp}:161`;
          await waitFor(`an answer at ${at}`, () =>
            netSnmp('snmpget', ['-m', '', '-v2c', '-c', v.snmpConfig.readCommunity, '-r', '1', '-t', '2', '-Oqv', at, SYS_UPTIME]).then(
              () => true,
              () => false,
            ),
          );
        }
      }
    } else {
      // Port 161 taken (another agent on this machine) or not allowed: the failure is reported.
      await toast('Bind Port 161 Fleet Failed');
    }
  });
});
