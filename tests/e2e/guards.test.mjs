// The page tells the truth and refuses bad input: it notices when the program
// is gone or was restarted, refuses ports, receivers, override values and
// walk text that cannot work (and the program refuses them too, keeping what
// runs), and its copied test command is safe to paste into bash. Checked
// from outside with Net-SNMP tools and a loopback snmptrapd.
// Run: node --test tests/e2e/guards.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  PAGE_FROM_DIST,
  USE_MOCK,
  bridgeCall,
  closeProgramPage,
  freeUdpPort,
  openProgramPage,
  skipReason,
  snmpget,
  startProgram,
  startTrapReceiver,
  waitFor,
} from './harness.mjs';

const reason = skipReason() ?? (USE_MOCK ? 'needs the program' : null);
const NETWORK_TAB = '2. Network, SNMPv3, IPv6 & MQTTS';
const MIB_TAB = '3. MIB Container & Live OID Table';

/** Runs a command line in a real bash, as a user pasting it would; resolves with its exit code and output. */
function inBash(line) {
  return new Promise((resolve) => {
    execFile('bash', ['-c', line], { timeout: 20000 }, (err, stdout, stderr) =>
      resolve({ code: err ? (err.code ?? 1) : 0, stdout, stderr }),
    );
  });
}

describe('the page guards its inputs and tells the truth', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  let ups; // the instance the tests drive
  let port = 0;

  const toast = (title) => browser.waitForToast(title);
  const rack = () => bridgeCall(target, 'GetRackState');
  const current = async () => (await rack()).instances.find((v) => v.id === ups.id);
  const banner = () => page.getByTestId('connection-banner');

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
    ups = (await rack()).instances[0];
    port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...ups.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', ups.id);
    await page.getByRole('tab', { name: NETWORK_TAB }).click();
  });

  after(() => closeProgramPage(browser, target));

  it('refuses ports outside 1-65535 on the page and in the program, keeping the running listener', async () => {
    const portField = page.getByRole('spinbutton', { name: 'UDP Port' });
    const apply = page.getByRole('button', { name: 'Apply & Restart Listener' });
    for (const bad of ['0', '', '-5', '70000']) {
      await portField.fill(bad);
      await page.getByTestId('port-problem').filter({ hasText: 'UDP port must be a whole number from 1 to 65535' }).waitFor();
      assert.ok(await apply.isDisabled(), `Apply with port ${JSON.stringify(bad)}`);
    }
    await portField.fill(String(port));
    await page.getByTestId('port-problem').waitFor({ state: 'detached' });
    assert.ok(!(await apply.isDisabled()));

    // The program refuses them as well: the instance keeps running where it was, and says so.
    for (const bad of [0, -5, 70000]) {
      const view = await current();
      await assert.rejects(
        bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...view.snmpConfig, port: bad }),
        { message: `UDP port ${bad} is out of range (use 1-65535)` },
      );
      const after = await current();
      assert.deepEqual([after.snmpState, after.snmpConfig.port, after.boundPort], ['Running', port, port]);
    }
    const saved = JSON.parse(fs.readFileSync(path.join(target.dataDir, 'state', 'rack.json'), 'utf8'));
    assert.equal(JSON.stringify(saved).includes('70000'), false);
    assert.match(await snmpget(port, '1.3.6.1.2.1.1.7.0'), /^\d+$/);
  });

  it('refuses trap receivers that cannot work and reports a test trap per receiver', async () => {
    const view = await current();
    const trapd = await startTrapReceiver({ ...view.snmpConfig, versionMode: 'v2c' });
    try {
      await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...view.snmpConfig, versionMode: 'v2c' });
      const input = page.getByRole('textbox', { name: 'Trap receiver' });
      for (const [bad, why] of [
        ['127.0.0.1:99999', 'Port "99999" is not a port from 1 to 65535'],
        ['bad host:162', '"bad host" is not a host name or IP address'],
        [':162', 'The receiver needs a host before ":"'],
      ]) {
        await input.fill(bad);
        await input.press('Enter');
        await page.getByTestId('trap-target-problem').filter({ hasText: why }).waitFor();
      }
      assert.deepEqual((await current()).snmpConfig.trapTargets ?? [], []);
      await assert.rejects(
        bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...(await current()).snmpConfig, trapTargets: ['127.0.0.1:99999'] }),
        { message: 'invalid port "99999" in trap target "127.0.0.1:99999" (use 1-65535)' },
      );

      // A receiver without a port is listed with port 162.
      await input.fill('127.0.0.2');
      await input.press('Enter');
      await page.getByRole('button', { name: 'Remove trap receiver 127.0.0.2:162' }).waitFor();
      await input.fill(trapd.target);
      await input.press('Enter');
      await page.getByRole('button', { name: `Remove trap receiver ${trapd.target}` }).waitFor();
      await waitFor('both receivers in the rack', async () => ((await current()).snmpConfig.trapTargets ?? []).length === 2);
      await page.getByRole('button', { name: 'Send Test Trap' }).click();
      await toast('Test SNMP Trap Dispatched');
      assert.equal((await browser.toasts('Sent to 2 Trap receiver(s)')).length, 1);
      await trapd.waitForText('1.3.6.1.2.1.33.2.2');
    } finally {
      await trapd.stop();
    }
  });

  it('copies a test command that bash runs as shown, whatever the community holds', async () => {
    const marker = path.join(target.dataDir, 'INJECTED');
    for (const community of ['lab ro', `x$(touch ${marker})`, "it's `touch ${marker}`"]) {
      const view = await current();
      await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...view.snmpConfig, versionMode: 'v2c', readCommunity: community });
      const cli = page.getByTestId('quick-cli');
      // Each of these needs quotes: single ones, a quote inside written as '\''.
      const quoted = `'${community.replace(/'/g, `'\\''`)}'`;
      await waitFor('the page to follow the community', async () =>
        (await cli.textContent()).startsWith(`snmpwalk -v2c -c ${quoted} 127.0.0.1:${port} `),
      );
      // The command as the page shows it, asked for one object with numeric names.
      const line = (await cli.textContent()).replace(' 1.3.6.1.2.1.33', ' -m "" -On 1.3.6.1.2.1.1.7');
      const run = await inBash(line);
      assert.equal(run.code, 0, `${line}\n${run.stderr}`);
      assert.match(run.stdout, /^\.1\.3\.6\.1\.2\.1\.1\.7\.0 = INTEGER: \d+/);
      assert.equal(fs.existsSync(marker), false, `pasting ${line} ran code`);
    }
    const view = await current();
    await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...view.snmpConfig, readCommunity: 'qorvix' });
  });

  it('refuses an override the node type cannot take, in the program too', async () => {
    const oid = '1.3.6.1.2.1.33.1.2.4.0'; // upsEstimatedChargeRemaining.0, INTEGER
    const before = await snmpget(port, oid);
    for (const value of ['5O', '', 'twelve']) {
      await assert.rejects(bridgeCall(target, 'SetManualOIDOverride', ups.id, oid, value, true), /coerce .* to Integer/);
    }
    assert.equal(await snmpget(port, oid), before);
    const node = (await bridgeCall(target, 'GetOIDTable', ups.id, oid, 0, 1)).nodes[0];
    assert.ok(!node.manualOverride);
  });

  it('refuses pasted text that holds no walk line and keeps it', async () => {
    await page.getByRole('tab', { name: MIB_TAB }).click();
    await page.getByRole('button', { name: 'Paste Walk' }).click();
    const area = page.getByRole('textbox', { name: 'Pasted snmpwalk output' });
    const text = 'Timeout: No Response from 127.0.0.1:1161\nsecond line\n';
    await area.fill(text);
    const count = (await current()).oidCount;
    await page.getByRole('button', { name: `Import into ${ups.name}` }).click();
    await toast('Import .snmpwalk Text Failed');
    const [shown] = await browser.toasts('Import .snmpwalk Text Failed');
    assert.equal(shown.tone, 'error');
    assert.ok(shown.text.includes('no SNMP walk line found; first line: "Timeout: No Response from 127.0.0.1:1161"'), shown.text);
    assert.equal(await area.inputValue(), text);
    assert.deepEqual(await browser.toasts('Imported'), []);
    assert.equal((await current()).oidCount, count);
    await page.getByRole('tab', { name: NETWORK_TAB }).click();
  });

  it('refuses a name another instance has, an empty one and one over 64 characters; sysName.0 follows the name', async () => {
    const other = await bridgeCall(target, 'AddInstance', { name: 'Second UPS', mibModule: 'UPS-MIB', phases: 1, port: 0 });
    assert.equal(await snmpget(port, '1.3.6.1.2.1.1.5.0'), `"${(await current()).name}"`);
    const card = page.locator('[data-instance-card]').filter({ has: page.getByRole('button', { name: ups.name, exact: true }) });
    for (const [name, why] of [
      ['second ups', 'instance name "second ups" is already used by another Virtual UPS'],
      ['   ', 'instance name cannot be empty'],
      ['x'.repeat(65), 'instance name is 65 characters long; the limit is 64'],
    ]) {
      await card.hover();
      await card.getByRole('button', { name: 'Rename Virtual UPS' }).click();
      await page.getByRole('textbox', { name: 'Virtual UPS name' }).fill(name);
      await page.keyboard.press('Enter');
      await waitFor(`the refusal of ${JSON.stringify(name)}`, async () =>
        (await browser.toasts('Rename Virtual UPS Failed')).some((t) => t.text.includes(why)),
      );
      await page.getByRole('button', { name: 'Cancel rename' }).click();
    }
    assert.equal((await current()).name, ups.name);
    await bridgeCall(target, 'RenameInstance', ups.id, 'Lab Rack UPS');
    assert.equal(await snmpget(port, '1.3.6.1.2.1.1.5.0'), '"Lab Rack UPS"');
    await bridgeCall(target, 'DeleteInstance', other.id);
  });

  it('shows when the program stops answering and when it answers again', async () => {
    assert.equal(await banner().count(), 0);
    process.kill(target.pid, 'SIGSTOP');
    try {
      await banner().filter({ hasText: 'Disconnected: the simulator is not running' }).waitFor({ timeout: 15000 });
      // Nothing on the page takes input meanwhile.
      assert.ok(await page.getByRole('button', { name: 'Send Test Trap' }).evaluate((b) => b.closest('[inert]') !== null));
    } finally {
      process.kill(target.pid, 'SIGCONT');
    }
    await banner().waitFor({ state: 'detached', timeout: 15000 });
    // The stream is back: the page follows a change made elsewhere.
    await bridgeCall(target, 'RenameInstance', ups.id, 'Back Online');
    await page.locator('[data-instance-card]').getByRole('button', { name: 'Back Online', exact: true }).waitFor({ timeout: 10000 });
  });

  // Served from frontend/dist, the page's own server goes with the program; only the embedded page sees the restart.
  it('says the program was restarted when another run answers on the same address', { skip: PAGE_FROM_DIST }, async () => {
    const { port: pagePort, dataDir } = target;
    await target.stop({ keepData: true });
    await banner().filter({ hasText: 'Disconnected: the simulator is not running' }).waitFor({ timeout: 15000 });
    target = await startProgram({ port: pagePort, dataDir });
    await banner().filter({ hasText: 'The simulator was restarted: reload the page' }).waitFor({ timeout: 20000 });
    await banner().getByRole('button', { name: 'Reload' }).waitFor();
    assert.deepEqual(browser.errors, []);
  });
});
