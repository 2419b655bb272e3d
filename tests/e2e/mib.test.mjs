// Tab 3 (catalogue, live OID table, overrides, walk import, profile mapping)
// and the packet inspector, driven in headless Chromium against the program
// and checked from outside with Net-SNMP tools, a loopback snmpd and the
// profile file itself. Run: node --test tests/e2e/
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  bridgeCall,
  closeProgramPage,
  freeUdpPort,
  netSnmp,
  openProgramPage,
  skipReason,
  sleep,
  snmpget,
  startSnmpd,
  waitFor,
} from './harness.mjs';

const reason = skipReason();
const GAUGE_OID = '1.3.6.1.4.1.318.1.1.1.2.2.1.0'; // upsAdvBatteryCapacity.0, Gauge32, follows the battery capacity
const PAGE_SIZE = 150;

/** A YAML file read back as plain data, by an independent reader. */
function readYaml(file) {
  const script = 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))';
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
}

/** snmpget -On of several OIDs; one "OID = TYPE: value" line per OID. */
async function snmpgetLines(port, oids) {
  const lines = [];
  for (let i = 0; i < oids.length; i += 20) {
    const out = await netSnmp('snmpget', ['-m', '', '-v2c', '-c', 'qorvix', '-r', '1', '-t', '2', '-On', `127.0.0.1:${port}`, ...oids.slice(i, i + 20)]);
    lines.push(...out.split('\n'));
  }
  return lines.map((l) => l.trim());
}

describe('MIB tab and packet inspector against the program', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  let first; // the instance shown in tab 3
  let firstPort = 0;
  const real = () => target.kind === 'program';

  const toast = (title) => browser.waitForToast(title);
  const rack = () => bridgeCall(target, 'GetRackState');
  const instance = async (id) => (await rack()).instances.find((v) => v.id === id);
  const counter = () => page.getByTestId('oid-counter');
  const rows = () => page.locator('tbody tr[data-oid]');
  const row = (oid) => page.locator(`tr[data-oid="${oid}"]`);
  const filterBox = () => page.getByRole('searchbox', { name: 'Filter OIDs' });
  const table = (filter, offset, limit) => bridgeCall(target, 'GetOIDTable', first.id, filter, offset, limit);
  const inspectorLines = () => page.locator('#packet-inspector-list [data-event-id]');

  async function moveToFreePort(id) {
    const view = await instance(id);
    const port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', id, { ...view.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', id);
    return port;
  }

  async function showInstance(name) {
    const card = page.locator('[data-instance-card]').filter({ has: page.getByRole('button', { name, exact: true }) });
    await card.getByRole('button', { name, exact: true }).click();
    await page.getByLabel('Shown instance').getByText(name, { exact: true }).waitFor();
  }

  /** The page's table shows `offset`..: its counter and its first row agree with the program. */
  async function expectPage(filter, offset) {
    const want = await table(filter, offset, PAGE_SIZE);
    const text = `Showing ${want.nodes.length} of ${want.matchedCount} matched (${want.totalCount} total)`;
    await counter().filter({ hasText: text }).waitFor();
    await rows().first().and(row(want.nodes[0].oid)).waitFor();
    assert.equal(await rows().count(), want.nodes.length);
    return want;
  }

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
    first = (await rack()).instances[0];
    if (real()) firstPort = await moveToFreePort(first.id);
    await showInstance(first.name);
    await page.getByRole('tab', { name: '3. MIB Container & Live OID Table' }).click();
  });

  after(() => closeProgramPage(browser, target));

  it('switches to a 3-phase PowerNet tree, then filters and pages through it', async () => {
    await page.getByRole('combobox', { name: 'Active MIB module' }).selectOption('PowerNet-MIB');
    await toast(`${first.name} → PowerNet-MIB (1-Phase •`);
    await page.getByRole('group', { name: 'Phase count' }).getByRole('button', { name: '3-Phase' }).click();
    await toast(`${first.name} → PowerNet-MIB (3-Phase •`);
    await page.getByRole('button', { name: '3-Phase', pressed: true }).waitFor();
    await page.locator('[data-file-card="PowerNet-MIB.mib"][aria-current="true"]').waitFor();
    const view = await instance(first.id);
    assert.deepEqual([view.mibModule, view.phases], ['PowerNet-MIB', 3]);
    await page.getByText(`Populated OID Tree: ${view.oidCount} leaves`).waitFor();

    const whole = await expectPage('', 0);
    assert.equal(whole.totalCount, view.oidCount);
    assert.ok(whole.matchedCount > 2 * PAGE_SIZE, `a big tree: ${whole.matchedCount}`);
    const prev = page.getByRole('button', { name: 'Prev' });
    const next = page.getByRole('button', { name: 'Next' });
    assert.ok(await prev.isDisabled());
    await next.click();
    await expectPage('', PAGE_SIZE);
    await next.click();
    await expectPage('', 2 * PAGE_SIZE);
    await prev.click();
    await expectPage('', PAGE_SIZE);

    // Typing a filter goes back to the first page; a filter matching 150..300 rows has two pages.
    const filter = real() ? 'upsAdv' : 'upsPhaseOutputColumn';
    await filterBox().fill(filter);
    const matched = await expectPage(filter, 0);
    assert.ok(matched.matchedCount > PAGE_SIZE && matched.matchedCount <= 2 * PAGE_SIZE, `${filter}: ${matched.matchedCount}`);
    await next.click();
    await expectPage(filter, PAGE_SIZE);
    assert.ok(await next.isDisabled());
    for (const text of await rows().allTextContents()) assert.match(text.toLowerCase(), new RegExp(filter.toLowerCase()));

    // Every phase has its row in a 3-phase tree.
    await filterBox().fill('upsInputVoltage.');
    for (const r of [1, 2, 3]) await row(`1.3.6.1.2.1.33.1.3.3.1.3.${r}`).waitFor();
    await filterBox().fill('zz-no-such-oid');
    await page.getByText('No OIDs matched filter “zz-no-such-oid”.').waitFor();
    await page.getByRole('button', { name: 'Clear filter' }).click();
    await expectPage('', 0);
    assert.deepEqual(browser.errors, []);
  });

  it('refuses a Gauge32 value that is no whole number, pins 12 and restores the simulator value', async () => {
    // The OID as `snmpwalk -On` prints it, with its leading dot, finds the row.
    await filterBox().fill(`.${GAUGE_OID}`);
    const r = row(GAUGE_OID);
    await r.getByText('Gauge32').waitFor();
    const before = real() ? await snmpget(firstPort, GAUGE_OID) : '';
    await r.getByRole('button', { name: 'Override OID value manually' }).click();
    const editor = r.getByRole('textbox');
    assert.equal(await editor.inputValue(), (await table(GAUGE_OID, 0, 1)).nodes[0].value.toString());
    // Typos never become a value: each is explained, Apply is off and nothing is sent.
    for (const typo of ['12.9', '5O', '', '-1']) {
      await editor.fill(typo);
      await r.getByTestId('override-problem').filter({ hasText: 'Gauge32 takes a whole number from 0 to 4294967295' }).waitFor();
      assert.ok(await r.getByRole('button', { name: 'Apply override value' }).isDisabled(), typo);
      await editor.press('Enter');
    }
    assert.ok(!(await table(GAUGE_OID, 0, 1)).nodes[0].manualOverride);
    assert.deepEqual(await browser.toasts('Manual OID Override Applied'), []);
    if (real()) assert.equal(await snmpget(firstPort, GAUGE_OID), before);
    await editor.fill('12');
    await editor.press('Enter');
    await toast('Manual OID Override Applied');
    await r.getByText('Override', { exact: true }).waitFor();
    await r.getByTestId('oid-value').filter({ hasText: /^12( \(percent\))?$/ }).waitFor();
    const pinned = (await table(GAUGE_OID, 0, 1)).nodes[0];
    assert.deepEqual([pinned.value, pinned.manualOverride], [12, true]);
    if (real()) {
      assert.equal(await snmpget(firstPort, GAUGE_OID), '12');
      await sleep(2200); // two simulator ticks: a pinned value is left alone
      assert.equal(await snmpget(firstPort, GAUGE_OID), '12');
    }

    await r.getByRole('button', { name: 'Clear manual override (restore simulator sync)' }).click();
    await toast('Manual OID Override Cleared');
    await r.getByText('Override', { exact: true }).waitFor({ state: 'detached' });
    if (real()) {
      await waitFor('the simulator value again', async () => (await snmpget(firstPort, GAUGE_OID)) === before);
    }

    // Text types take the text as it is; a cancelled edit sends nothing.
    const ident = '1.3.6.1.2.1.33.1.1.2.0';
    await filterBox().fill(ident);
    await row(ident).getByRole('button', { name: 'Override OID value manually' }).click();
    await row(ident).getByRole('textbox').fill('SRT 12.9 kVA');
    await row(ident).getByRole('button', { name: 'Cancel override editing' }).click();
    await row(ident).getByRole('textbox').waitFor({ state: 'detached' });
    assert.notEqual((await table(ident, 0, 1)).nodes[0].value, 'SRT 12.9 kVA');
    await row(ident).getByRole('button', { name: 'Override OID value manually' }).click();
    await row(ident).getByRole('textbox').fill('SRT 12.9 kVA');
    await row(ident).getByRole('button', { name: 'Apply override value' }).click();
    await row(ident).getByTestId('oid-value').filter({ hasText: 'SRT 12.9 kVA' }).waitFor();
    if (real()) assert.equal(await snmpget(firstPort, ident), '"SRT 12.9 kVA"');
    assert.deepEqual(browser.errors, []);
  });

  it('imports a walk of a Net-SNMP agent, pasted and as a file, and serves its values', async () => {
    const snmpd = real() ? await startSnmpd() : null;
    try {
      const dump = snmpd
        ? await snmpd.walk('1.3.6.1.2.1.1', '1.3.6.1.2.1.2')
        : '.1.3.6.1.2.1.1.1.0 = STRING: "Linux lab 6.1"\n.1.3.6.1.2.1.2.2.1.2.1 = STRING: "lo"\n.1.3.6.1.2.1.2.2.1.5.1 = Gauge32: 10000000\n';
      const entries = dump.trim().split('\n').map((l) => l.trim());
      const oidOf = (line) => line.slice(1, line.indexOf(' = '));
      let existing = 0;
      for (const line of entries) {
        const hit = await table(oidOf(line), 0, 0);
        if (hit.nodes.some((n) => n.oid === oidOf(line))) existing++;
      }

      await page.getByRole('button', { name: 'Paste Walk' }).click();
      const area = page.getByRole('textbox', { name: 'Pasted snmpwalk output' });
      assert.match(await area.getAttribute('placeholder'), /^\.1\.3\.6\.1\.2\.1\.33\.1\.1\.1\.0 = STRING: "Socomec"\n\.1\.3\.6\.1\.2\.1\.33\.1\.2\.4\.0 = INTEGER: 100$/);
      await area.fill(dump);
      await page.getByRole('button', { name: `Import into ${first.name}` }).click();
      await toast(`${entries.length} OIDs loaded (${existing} updated, ${entries.length - existing} new)`);
      assert.equal((await browser.toasts('Imported .snmpwalk Dump Text')).length, 1);
      await area.waitFor({ state: 'detached' });
      await page.locator('#packet-inspector-list').getByText(`Imported ${entries.length} OIDs from pasted walk into ${first.name}`).waitFor();

      // The table shows the device's values; a new OID carries the SNMPWALK module.
      const ifDescr = entries.find((l) => l.startsWith('.1.3.6.1.2.1.2.2.1.2.1 '));
      await filterBox().fill('1.3.6.1.2.1.2.2.1.2.1');
      await row('1.3.6.1.2.1.2.2.1.2.1').getByTestId('oid-value').filter({ hasText: JSON.parse(ifDescr.split(' = STRING: ')[1]) }).waitFor();
      await row('1.3.6.1.2.1.2.2.1.2.1').getByText('SNMPWALK').waitFor();
      await filterBox().fill('1.3.6.1.2.1.1.1.0');
      await row('1.3.6.1.2.1.1.1.0').getByTestId('oid-value').filter({ hasText: JSON.parse(entries[0].split(' = STRING: ')[1]) }).waitFor();

      if (snmpd) {
        // Served exactly as the device answered (the agent keeps its own live sysUpTime).
        const want = entries.filter((l) => !l.startsWith('.1.3.6.1.2.1.1.3.0 '));
        assert.deepEqual(await snmpgetLines(firstPort, want.map(oidOf)), want);

        // The same dump through the browser's file picker into a second instance.
        const port = await freeUdpPort();
        const other = await bridgeCall(target, 'AddInstance', { name: '', mibModule: 'XUPS-MIB', phases: 1, port });
        await bridgeCall(target, 'StartInstance', other.id);
        await showInstance(other.name);
        const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-walk-')), 'device.snmpwalk');
        fs.writeFileSync(file, await snmpd.walk('1.3.6.1.2.1.1'));
        const [chooser] = await Promise.all([
          page.waitForEvent('filechooser'),
          page.getByRole('button', { name: 'Import .snmpwalk Dump' }).click(),
        ]);
        await chooser.setFiles(file);
        await toast('Imported .snmpwalk Hardware Dump');
        fs.rmSync(path.dirname(file), { recursive: true, force: true });
        // Recorded as a file import under the file's name, not as a pasted walk.
        await page
          .locator('#packet-inspector-list')
          .getByText(new RegExp(`Imported \\d+ OIDs from \\.snmpwalk into ${other.name} \\(device\\.snmpwalk\\)`))
          .waitFor();
        assert.equal(await snmpget(port, '1.3.6.1.2.1.1.6.0'), '"Lab rack 7"');
        await showInstance(first.name);
      }
    } finally {
      await snmpd?.stop();
    }
    assert.deepEqual(browser.errors, []);
  });

  it('saves a mapping for one field; only its first OID changes in the profile file', async () => {
    const module = (await instance(first.id)).mibModule;
    const file = real() ? path.join(target.dataDir, 'profiles', `${module}.yaml`) : null;
    const before = file ? readYaml(file) : (await bridgeCall(target, 'GetMIBSnapshot')).profiles[module];
    const newOid = '1.3.6.1.4.1.318.1.1.1.3.2.1.0';

    await page.getByRole('button', { name: 'YAML Mapping' }).click();
    await page.getByText(`YAML Profile Mapping Editor — ./profiles/${module}.yaml`).waitFor();
    assert.equal(await page.getByLabel('Profile Display Name').inputValue(), before.display_name);
    const field = page.getByLabel('#1 Input Voltage Target OID');
    assert.equal(await field.inputValue(), before.telemetry.input_voltage[0].oid);
    assert.equal(await page.getByLabel('#2 Input Frequency Target OID').inputValue(), before.telemetry.input_frequency[0].oid);
    await field.fill(newOid);
    await page.getByRole('button', { name: `Save Mapping to ./profiles/${module}.yaml` }).click();
    await toast('Saved YAML Profile Mapping');
    if (file) await toast(file);
    await page.getByText(`YAML Profile Mapping Editor — ./profiles/${module}.yaml`).waitFor({ state: 'detached' });

    const saved = file ? readYaml(file) : (await bridgeCall(target, 'GetMIBSnapshot')).profiles[module];
    // Every target of the field keeps its type and scale; the further ones (3-phase rows, copies) stay.
    assert.ok(before.telemetry.input_voltage.length > 1, 'the vendor profile maps input voltage to several OIDs');
    const [firstTarget, ...rest] = before.telemetry.input_voltage;
    assert.deepEqual(saved.telemetry.input_voltage, [{ ...firstTarget, oid: newOid }, ...rest]);
    const strip = (p) => ({ ...p, telemetry: { ...p.telemetry, input_voltage: null } });
    assert.deepEqual(strip(saved), strip(before));
    // The catalogue reread the file, and the editor opens with the new mapping.
    assert.deepEqual((await bridgeCall(target, 'GetMIBCatalogue')).profiles[module].telemetry.input_voltage, saved.telemetry.input_voltage);
    await page.getByRole('button', { name: 'YAML Mapping' }).click();
    assert.equal(await page.getByLabel('#1 Input Voltage Target OID').inputValue(), newOid);
    await page.getByRole('button', { name: 'Close profile mapping editor' }).click();
    assert.deepEqual(browser.errors, []);
  });

  it('the inspector shows a request within a tick, pauses, resumes and clears', async () => {
    const filter = page.getByRole('combobox', { name: 'Packet inspector instance filter' });
    const shownCount = async () => Number((await page.getByTestId('inspector-count').textContent()).split(' / ')[0]);
    const lineFor = (oid) => inspectorLines().filter({ hasText: oid });
    const port = firstPort;
    const get = async (oid) => {
      if (real()) await snmpget(port, oid);
    };
    if (await page.getByRole('button', { name: 'Expand Packet Inspector' }).isVisible()) {
      await page.getByRole('button', { name: 'Expand Packet Inspector' }).click();
    }
    await filter.selectOption({ label: `${first.name} (:${real() ? port : (await instance(first.id)).snmpConfig.port})` });

    // sysName.0 arrives with one of the next ticks (every 250 ms); no reload or poll is involved.
    const sysName = '1.3.6.1.2.1.1.5.0';
    await get(sysName);
    if (real()) {
      const t0 = Date.now();
      const line = lineFor(sysName).last();
      await line.waitFor({ timeout: 5000 });
      console.log(`# snmpget answered → inspector line shown: ${Date.now() - t0} ms`);
      for (const part of ['SNMP', first.name, '[v2c]', 'GET', '127.0.0.1:']) assert.ok((await line.textContent()).includes(part), part);
    } else {
      await inspectorLines().first().waitFor();
    }
    assert.equal(await shownCount(), await inspectorLines().count());

    // Pausing freezes the list: what happens meanwhile is counted as new and shown on resuming.
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    await page.getByText('PAUSED', { exact: true }).waitFor();
    const frozen = await inspectorLines().count();
    const sysLocation = '1.3.6.1.2.1.1.6.0';
    await get(sysLocation);
    if (real()) await page.getByTestId('inspector-waiting').filter({ hasText: /^\d+ new$/ }).waitFor({ timeout: 5000 });
    assert.equal(await inspectorLines().count(), frozen);
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    await page.getByText('PAUSED', { exact: true }).waitFor({ state: 'detached' });
    const sysContact = '1.3.6.1.2.1.1.4.0';
    await get(sysContact);
    if (real()) {
      await lineFor(sysContact).first().waitFor({ timeout: 5000 });
      assert.equal(await lineFor(sysLocation).count(), 1);
    }

    // Another instance's filter hides these lines; all instances show them again.
    const other = (await rack()).instances.find((v) => v.id !== first.id);
    if (other) {
      await filter.selectOption(other.id);
      if (real()) await lineFor(sysContact).first().waitFor({ state: 'detached' });
      await filter.selectOption('');
    }

    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    if (real()) {
      await page.getByText('Listening for SNMPv1 / v2c / v3 requests, Outbound Traps, Playbook steps, and MQTTS frames (250 ms real-time stream)...').waitFor();
      assert.equal(await shownCount(), 0);
      assert.deepEqual(await bridgeCall(target, 'GetInspectorEvents'), []);
    } else {
      await waitFor('an emptied list', async () => (await shownCount()) < 5);
    }

    await page.getByRole('button', { name: 'Collapse Packet Inspector' }).click();
    await page.locator('#packet-inspector-list').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Expand Packet Inspector' }).click();
    await page.locator('#packet-inspector-list').waitFor();
    assert.deepEqual(browser.errors, []);
  });
});
