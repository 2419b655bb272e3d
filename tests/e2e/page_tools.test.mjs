// The page's tools for building a rack: the profile mapping editor with every
// target of a field, the Add dialog, confirmations, per-phase controls, the
// MIB folder's path when headless, the per-instance OID filter and the
// inspector's variable bindings. Driven in headless Chromium against the
// program and checked from outside with snmpget and the files themselves.
// Run: node --test tests/e2e/page_tools.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { USE_MOCK, bridgeCall, closeProgramPage, freeUdpPort, netSnmp, openProgramPage, skipReason, snmpget, waitFor } from './harness.mjs';

const reason = skipReason() ?? (USE_MOCK ? 'needs the program' : null);
const MIB_TAB = '3. MIB Container & Live OID Table';

describe('the page tools against the program', { skip: reason ?? false }, () => {
  let target;
  let browser;
  let page;
  let ups;
  let port = 0;

  const toast = (title) => browser.waitForToast(title);
  const rack = () => bridgeCall(target, 'GetRackState');
  const current = async () => (await rack()).instances.find((v) => v.id === ups.id);

  before(async () => {
    ({ target, browser, page } = await openProgramPage());
    ups = (await rack()).instances[0];
    port = await freeUdpPort();
    await bridgeCall(target, 'UpdateNetworkConfig', ups.id, { ...ups.snmpConfig, bindMode: 'ipv4_any', port });
    await bridgeCall(target, 'StartInstance', ups.id);
  });

  after(() => closeProgramPage(browser, target));

  it('the mapping editor edits every target of a field and keeps the rest of the file as it was', async () => {
    await bridgeCall(target, 'SetInstanceMIB', ups.id, 'PowerNet-MIB', 1);
    const file = path.join(target.dataDir, 'profiles', 'PowerNet-MIB.yaml');
    const original = fs.readFileSync(file, 'utf8');
    await page.getByRole('tab', { name: MIB_TAB }).click();
    await page.getByRole('button', { name: 'YAML Mapping' }).click();
    const label = '#1 Input Voltage';
    const oidField = (j) => page.getByLabel(j === 1 ? `${label} Target OID` : `${label} Target ${j} OID`, { exact: true });
    // All four targets with their types and scales (the ×10 copy, the 3-phase table row).
    const shown = [];
    for (let j = 1; j <= 4; j++) {
      shown.push([
        await oidField(j).inputValue(),
        await page.getByLabel(`${label} Target ${j} Type`).inputValue(),
        await page.getByLabel(`${label} Target ${j} Scale`).inputValue(),
      ]);
    }
    assert.deepEqual(shown, [
      ['1.3.6.1.2.1.33.1.3.3.1.3.1', 'Integer', '1'],
      ['1.3.6.1.4.1.318.1.1.1.3.2.1.0', 'Gauge32', '1'],
      ['1.3.6.1.4.1.318.1.1.1.3.3.1.0', 'Gauge32', '10'],
      ['1.3.6.1.4.1.318.1.1.1.9.2.3.1.3.1.1.1', 'Integer', '1'],
    ]);
    assert.equal(await oidField(5).count(), 0);

    // A bad OID or scale holds the save back and says why.
    const save = page.getByRole('button', { name: 'Save Mapping to ./profiles/PowerNet-MIB.yaml' });
    await page.getByLabel(`${label} Target 3 Scale`).fill('0');
    await page.getByTestId('mapping-problems').filter({ hasText: 'target 3: the scale must be a number above 0' }).waitFor();
    assert.ok(await save.isDisabled());
    await page.getByLabel(`${label} Target 3 Scale`).fill('10');

    // Remove the 3-phase row, add upsAdvInputMaxLineVoltage: its type comes from the MIB.
    await page.getByRole('button', { name: `Remove ${label} target 4` }).click();
    await page.getByRole('button', { name: `Add ${label} target` }).click();
    await oidField(4).fill('1.3.6.1.4.1.318.1.1.1.3.2.2.0');
    await oidField(4).blur();
    await waitFor('the type from the MIB', async () => (await page.getByLabel(`${label} Target 4 Type`).inputValue()) === 'Gauge32');
    await save.click();
    await toast('Saved YAML Profile Mapping');

    // Only input_voltage's lines changed: comments and every other entry are as they were.
    const saved = fs.readFileSync(file, 'utf8');
    const gone = original.split('\n').filter((l) => !saved.split('\n').includes(l));
    assert.ok(gone.length > 0);
    for (const l of gone) assert.match(l, /33\.1\.3\.3\.1\.3\.1"|318\.1\.1\.1\.3\.[23]\.1\.0|9\.2\.3\.1\.3\.1\.1\.1/, `rewrote ${l}`);
    for (const l of original.split('\n').filter((x) => x.trim().startsWith('#'))) assert.ok(saved.includes(l), `lost comment ${l}`);
    assert.match(saved, /- \{ ?oid: "?1\.3\.6\.1\.4\.1\.318\.1\.1\.1\.3\.2\.2\.0"?, asn_type: "?Gauge32"?, scale: 1 ?\}/);

    // The running instance takes the new mapping when the user applies it.
    const offer = page.getByTestId('apply-profile-offer');
    await offer.filter({ hasText: ups.name }).waitFor();
    await bridgeCall(target, 'SetTelemetrySlider', ups.id, 'input_voltage', 241);
    assert.notEqual(await snmpget(port, '1.3.6.1.4.1.318.1.1.1.3.2.2.0'), '241');
    await offer.getByRole('button', { name: 'Apply to 1 instance(s)' }).click();
    await offer.waitFor({ state: 'detached' });
    await bridgeCall(target, 'SetTelemetrySlider', ups.id, 'input_voltage', 242);
    await waitFor('the added target follows the slider', async () => (await snmpget(port, '1.3.6.1.4.1.318.1.1.1.3.2.2.0')) === '242');
    assert.equal(await snmpget(port, '1.3.6.1.4.1.318.1.1.1.3.2.1.0'), '242');
    assert.deepEqual(browser.errors, []);
  });

  it('Add asks for module, phases, name and a port that is really free, and shows the new instance; Delete and the fleet ask first', async () => {
    // The next port after the rack's highest is held by another program: the suggestion skips it.
    const held = dgram.createSocket('udp4');
    await new Promise((resolve) => held.bind(port + 1, '0.0.0.0', resolve));
    let added;
    try {
      await page.getByRole('button', { name: '+ Add Virtual UPS (up to 32)' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add Virtual UPS' });
      const portField = dialog.getByLabel('UDP Port');
      await waitFor('a suggested port', async () => (await portField.inputValue()) !== '');
      const suggested = Number(await portField.inputValue());
      assert.ok(suggested > port + 1 && suggested <= 65535, `suggested ${suggested} after ${port}`);

      await dialog.getByLabel('Name').fill(ups.name);
      await dialog.getByTestId('add-problem').filter({ hasText: `A Virtual UPS named "${ups.name}" already exists` }).waitFor();
      assert.ok(await dialog.getByRole('button', { name: 'Add Virtual UPS' }).isDisabled());
      await dialog.getByLabel('Name').fill('Lab UPS A');
      await dialog.getByLabel('Vendor MIB Module').selectOption('XUPS-MIB');
      await dialog.getByLabel('Phases').selectOption('3');
      await dialog.getByRole('button', { name: 'Add Virtual UPS' }).click();
      await dialog.waitFor({ state: 'detached' });
      await toast('Added Lab UPS A');
      added = (await rack()).instances.find((v) => v.name === 'Lab UPS A');
      assert.deepEqual([added.mibModule, added.phases, added.snmpConfig.port], ['XUPS-MIB', 3, suggested]);
      await page.getByLabel('Shown instance').getByText('Lab UPS A', { exact: true }).waitFor();
      await waitFor('the new instance runs', async () => (await rack()).instances.find((v) => v.id === added.id).snmpState === 'Running');
      assert.equal(await snmpget(suggested, '1.3.6.1.2.1.1.5.0'), '"Lab UPS A"'); // sysName
    } finally {
      held.close();
    }

    // Delete asks; Cancel keeps the instance.
    const card = page.locator('[data-instance-card]').filter({ hasText: 'Lab UPS A' });
    await card.getByRole('button', { name: 'Delete Virtual UPS' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete Lab UPS A?' });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.ok((await rack()).instances.some((v) => v.id === added.id));
    await card.getByRole('button', { name: 'Delete Virtual UPS' }).click();
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    assert.ok((await rack()).instances.some((v) => v.id === added.id));
    await card.getByRole('button', { name: 'Delete Virtual UPS' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await waitFor('the instance is gone', async () => !(await rack()).instances.some((v) => v.id === added.id));

    // The fleet asks before moving the rack; cancelling moves nothing.
    await page.getByRole('button', { name: '127.0.0.X:161 Fleet' }).click();
    const fleet = page.getByRole('dialog', { name: 'Move the rack to 127.0.0.X:161?' });
    await fleet.getByRole('button', { name: 'Cancel' }).click();
    await fleet.waitFor({ state: 'detached' });
    assert.equal((await current()).snmpConfig.port, port);
    assert.deepEqual(browser.errors, []);
  });

  it('headless, "Open ./mibs/ Folder" shows the folder path with a copy button; each instance keeps its OID filter', async () => {
    await page.getByRole('tab', { name: MIB_TAB }).click();
    await page.getByRole('button', { name: 'Open ./mibs/ Folder' }).click();
    const note = page.getByTestId('mibs-folder-path');
    await note.filter({ hasText: path.join(target.dataDir, 'mibs') }).waitFor();
    await note.getByRole('button', { name: 'Copy path' }).click();
    await toast('Copied MIB folder path');
    await note.getByRole('button', { name: 'Close MIB folder path' }).click();
    await note.waitFor({ state: 'detached' });

    const other = await bridgeCall(target, 'AddInstance', { name: 'Filter Twin', mibModule: 'UPS-MIB', phases: 1, port: 0 });
    const filterBox = page.getByRole('searchbox', { name: 'Filter OIDs' });
    const show = async (name) => {
      const card = page.locator('[data-instance-card]').filter({ has: page.getByRole('button', { name, exact: true }) });
      await card.getByRole('button', { name, exact: true }).click();
      await page.getByLabel('Shown instance').getByText(name, { exact: true }).waitFor();
    };
    try {
      await show(ups.name);
      await filterBox.fill('.1.3.6.1.2.1.33.1.2');
      await show('Filter Twin');
      assert.equal(await filterBox.inputValue(), '');
      await filterBox.fill('sysName');
      await show(ups.name);
      assert.equal(await filterBox.inputValue(), '.1.3.6.1.2.1.33.1.2');
      await show('Filter Twin');
      assert.equal(await filterBox.inputValue(), 'sysName');
      await show(ups.name);
    } finally {
      await bridgeCall(target, 'DeleteInstance', other.id);
    }
    assert.deepEqual(browser.errors, []);
  });

  it('the inspector can be resized, and an event opens to show everything it carries', async () => {
    if (await page.getByRole('button', { name: 'Expand Packet Inspector' }).isVisible()) {
      await page.getByRole('button', { name: 'Expand Packet Inspector' }).click();
    }
    const list = page.locator('#packet-inspector-list');
    const handle = page.getByRole('separator', { name: 'Resize Packet Inspector' });
    const before = (await list.boundingBox()).height;
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y - 150, { steps: 5 });
    await page.mouse.up();
    const dragged = (await list.boundingBox()).height;
    assert.ok(dragged >= before + 140, `list ${before} -> ${dragged} px`);
    await handle.focus();
    await page.keyboard.press('ArrowDown');
    await waitFor('the arrow key shrinks it', async () => (await list.boundingBox()).height < dragged - 10);

    await snmpget(port, '1.3.6.1.2.1.1.3.0');
    const line = list.locator('[data-event-id]').filter({ hasText: '1.3.6.1.2.1.1.3.0' }).last();
    await line.waitFor();
    await line.getByRole('button').click();
    const details = line.getByTestId('inspector-event-details');
    await details.waitFor();
    const text = await details.textContent();
    for (const want of ['First OID1.3.6.1.2.1.1.3.0', 'OperationGET', 'Versionv2c', 'Peer127.0.0.1:', `Instance${ups.name}`]) {
      assert.ok(text.includes(want), `${want} in ${text}`);
    }
    const shownBindings = (l) => l.getByTestId('inspector-event-varbinds').locator('li').allTextContents();
    assert.match((await shownBindings(line))[0], /^\.1\.3\.6\.1\.2\.1\.1\.3\.0 = Timeticks: \(\d+\) \d+:\d\d:\d\d\.\d\d$/);
    await line.getByRole('button').first().click();
    await details.waitFor({ state: 'detached' });

    // A walk's answer shows its first 16 bindings as snmpbulkget prints them, then how many more.
    if (!USE_MOCK) {
      const printed = (
        await netSnmp('snmpbulkget', ['-m', '', '-v2c', '-c', 'qorvix', '-r', '1', '-t', '2', '-On', '-Cn0', '-Cr20', `127.0.0.1:${port}`, '1.3.6.1.2.1.1.4'])
      ).split('\n');
      assert.equal(printed.length, 20);
      const bulk = list.locator('[data-event-id]').filter({ hasText: 'GETBULK 1.3.6.1.2.1.1.4' }).last();
      await bulk.waitFor();
      await bulk.getByRole('button').click();
      const shown = await shownBindings(bulk);
      // sysUpTime moves between the two reads; every other line is the same.
      const steady = (l) => l.replace(/Timeticks: .*/, 'Timeticks');
      assert.deepEqual(shown.map(steady), [...printed.slice(0, 16).map(steady), '… 4 more']);
      await bulk.getByRole('button').first().click();
    }
    assert.deepEqual(browser.errors, []);
  });
});
