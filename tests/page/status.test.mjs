// How one status record is shown: the five values and their colours, the
// compatibility line, the program path, the conflict panel and the buttons.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  FOREIGN_DAEMON, NO_DAEMON, OUR_DAEMON, RGB, SYNCED_WALLET, environment, fail, ok, screenshot,
} from './harness.mjs';

const env = environment();
before(() => env.setUp());
after(() => env.tearDown());

const LAUNCHED = { ...NO_DAEMON, running: true, managed: true }; // API not answering yet
const DASH = '—';

// What the five values show for a record: [text, colour] for Process and RPC,
// texts for the wallet rows (which always keep the plain colour).
const DISPLAY_CASES = [
  {
    name: 'no daemon anywhere',
    record: NO_DAEMON,
    process: ['Stopped', RGB.red], rpc: ['Not reachable', RGB.red], wallet: [DASH, DASH, DASH],
  },
  {
    name: 'our daemon synced',
    record: OUR_DAEMON,
    process: ['Running', RGB.green], rpc: ['Reachable (127.0.0.1:5279)', RGB.green],
    wallet: ['Ready', 'spv11.example.net:50001', '1520000 (behind: 0)'],
  },
  {
    name: 'our daemon launched, API not up yet',
    record: LAUNCHED,
    process: ['Running', RGB.green], rpc: ['Not reachable', RGB.red], wallet: [DASH, DASH, DASH],
  },
  {
    name: 'a foreign daemon on the port',
    record: FOREIGN_DAEMON,
    process: ['External (not by us)', RGB.red], rpc: ['Reachable (127.0.0.1:5279)', RGB.green],
    wallet: ['Ready', 'spv11.example.net:50001', '1520000 (behind: 0)'],
  },
  {
    name: 'wallet not connected, height 0, nothing behind reported',
    record: { ...OUR_DAEMON, wallet: { connected: false, connected_server: null, blocks: 0, blocks_behind: null, available_servers: null } },
    process: ['Running', RGB.green], rpc: ['Reachable (127.0.0.1:5279)', RGB.green],
    wallet: ['Not ready', DASH, '0 (behind: 0)'],
  },
  {
    name: 'wallet catching up, empty server name, no height',
    record: { ...OUR_DAEMON, wallet: { connected: true, connected_server: '', blocks: null, blocks_behind: 12 } },
    process: ['Running', RGB.green], rpc: ['Reachable (127.0.0.1:5279)', RGB.green],
    wallet: ['Ready', DASH, DASH],
  },
  {
    name: 'wallet behind',
    record: { ...OUR_DAEMON, wallet: { ...SYNCED_WALLET, blocks: 1519000, blocks_behind: 1000 } },
    process: ['Running', RGB.green], rpc: ['Reachable (127.0.0.1:5279)', RGB.green],
    wallet: ['Ready', 'spv11.example.net:50001', '1519000 (behind: 1000)'],
  },
];

const CHECK = '✅ Launched with --allowed-origin "*" (extension compatible)';
const MISSING = '⚠️ Missing --allowed-origin "*". Extension will likely get HTTP 403.';
const PROBE_FAILED = '(test with Origin header failed)';

// The compatibility line as a list of [node text, class] ('#text' for text nodes).
const COMPAT_CASES = [
  { name: 'daemon not running', record: { ...NO_DAEMON, allowed_origin: '*', extension_friendly: true }, line: [] },
  { name: 'launched for the extension, probe passed', record: OUR_DAEMON, line: [[CHECK, 'value running']] },
  {
    name: 'launched for the extension, probe failed',
    record: { ...OUR_DAEMON, extension_rpc_ok: false },
    line: [[CHECK, 'value running'], [' ', '#text'], [PROBE_FAILED, 'value stopped']],
  },
  {
    name: 'origin "*" without the friendly flag',
    record: { ...OUR_DAEMON, extension_friendly: false, allowed_origin: '*' },
    line: [[CHECK, 'value running']],
  },
  {
    name: 'launched without extension access',
    record: { ...OUR_DAEMON, extension_friendly: false, allowed_origin: null, extension_rpc_ok: true },
    line: [[MISSING, 'value stopped']],
  },
  {
    name: 'API not up yet',
    record: { ...LAUNCHED, allowed_origin: '*', extension_friendly: true },
    line: [[CHECK, 'value running'], [' ', '#text'], [PROBE_FAILED, 'value stopped']],
  },
  {
    name: 'probe result absent',
    record: (() => { const { extension_rpc_ok: _, ...rest } = OUR_DAEMON; return { ...rest, extension_friendly: false, allowed_origin: null }; })(),
    line: [[MISSING, 'value stopped']],
  },
];

// [record, start disabled, stop and restart disabled, conflict panel shown]
const BUTTON_CASES = [
  ['no daemon', NO_DAEMON, false, true, false],
  ['our daemon', OUR_DAEMON, true, false, false],
  ['managed only', { ...NO_DAEMON, managed: true }, true, false, false],
  ['running only', { ...NO_DAEMON, running: true }, true, false, false],
  ['foreign daemon', FOREIGN_DAEMON, false, true, true],
  ['detected but managed', { ...FOREIGN_DAEMON, managed: true }, true, false, false],
];

const compatLine = (page) => page.evaluate(() => [...document.getElementById('ext-compat').childNodes]
  .map((n) => [n.textContent, n.nodeType === Node.TEXT_NODE ? '#text' : n.className]));

describe('status display', () => {
  it('shows each record in the five values', () => env.run({}, async (view) => {
    for (const c of DISPLAY_CASES) {
      await view.show(c.record);
      assert.deepEqual([await view.text('proc-status'), await view.color('proc-status')], c.process, c.name);
      assert.deepEqual([await view.text('rpc-status'), await view.color('rpc-status')], c.rpc, c.name);
      const wallet = [];
      for (const id of ['wallet-status', 'spv-status', 'blocks-status']) {
        wallet.push(await view.text(id));
        assert.equal(await view.classes(id), 'value', `${c.name}: ${id} keeps the plain colour`);
      }
      assert.deepEqual(wallet, c.wallet, c.name);
    }
    await view.show({ ...FOREIGN_DAEMON, binary_path: OUR_DAEMON.binary_path });
    await screenshot(view.page, 'foreign-daemon.png');
  }));

  it('shows the extension compatibility line', () => env.run({}, async (view) => {
    for (const c of COMPAT_CASES) {
      await view.show(c.record);
      assert.deepEqual(await compatLine(view.page), c.line, c.name);
    }
  }));

  it('applies the button rule and shows the conflict panel for a foreign daemon', () => env.run({}, async (view) => {
    for (const [name, record, startDisabled, stopDisabled, panel] of BUTTON_CASES) {
      await view.show(record);
      assert.deepEqual(
        [await view.disabled('btn-start'), await view.disabled('btn-stop'), await view.disabled('btn-restart')],
        [startDisabled, stopDisabled, stopDisabled], name);
      assert.equal(await view.panelShown(), panel, name);
      for (const id of ['btn-refresh', 'btn-force-kill', 'btn-start-anyway', 'btn-quit']) {
        assert.equal(await view.disabled(id), false, `${name}: ${id}`);
      }
    }
  }));

  it('shows the program path and keeps it when a report has none', () => env.run(
    { answers: { get_status: [ok(OUR_DAEMON), ok(NO_DAEMON), ok({ ...NO_DAEMON, binary_path: '' })] } },
    async (view) => {
      const shown = `Binary: ${OUR_DAEMON.binary_path}`;
      assert.equal(await view.text('bin-info'), shown);
      await view.click('btn-refresh');
      assert.equal(await view.text('proc-status'), 'Stopped');
      assert.equal(await view.text('bin-info'), shown);
      await view.click('btn-refresh');
      assert.equal(await view.text('bin-info'), shown);
    }));

  it('shows a failed status call in the RPC row and leaves the rest as it was', () => env.run(
    { answers: { get_status: [ok(FOREIGN_DAEMON), fail('get_status: state not available')] } },
    async (view) => {
      const keep = async () => ({
        bin: await view.text('bin-info'),
        compat: await compatLine(view.page),
        panel: await view.panelShown(),
        buttons: await Promise.all(['btn-start', 'btn-stop', 'btn-restart'].map(view.disabled)),
      });
      await view.page.evaluate(() => { document.getElementById('bin-info').textContent = 'Binary: /opt/lbrynet'; });
      const before = await keep();
      await view.tick(4000);
      assert.deepEqual(await view.values(), {
        'proc-status': 'Error',
        'rpc-status': 'get_status: state not available',
        'wallet-status': '—',
        'spv-status': '—',
        'blocks-status': '—',
      });
      assert.equal(await view.classes('proc-status'), 'value stopped');
      assert.equal(await view.classes('rpc-status'), 'value running', 'the RPC row keeps its colour class');
      assert.deepEqual(await keep(), before);
      assert.equal(await view.text('action-indicator'), '');
      assert.equal(await view.disabled('btn-refresh'), false);
    }));

  it('marks the refresh as running until the status arrives', () => env.run(
    { answers: { get_status: [ok(OUR_DAEMON, 300)] } },
    async (view) => {
      assert.equal(await view.text('action-indicator'), '⏳ Refreshing...');
      assert.equal(await view.disabled('btn-refresh'), true);
      assert.equal(await view.page.evaluate(() => getComputedStyle(document.getElementById('btn-refresh')).opacity), '0.6');
      await view.tick(300);
      assert.equal(await view.text('action-indicator'), '');
      assert.equal(await view.disabled('btn-refresh'), false);
      assert.equal(await view.text('proc-status'), 'Running');
    }));
});

// Records of every wrong shape: the page must show something and keep working.
const GARBAGE = [
  null, undefined, 'running', 42, true, [], [OUR_DAEMON],
  { wallet: 'connected' },
  { running: 'yes', rpc_reachable: 1, wallet: 5, binary_path: 7, allowed_origin: ['*'] },
  { running: true, wallet: { connected: 'srv', connected_server: 9, blocks: '12', blocks_behind: {} } },
  { running: true, wallet: { blocks: 5, blocks_behind: 'many' }, extension_rpc_ok: null },
  { error: 404 },
  { error: '' },
  { ...OUR_DAEMON, wallet: [] },
];

describe('status records of the wrong shape', () => {
  it('are shown without a script error, in display, auto-start and settings', () => env.run(
    {
      answers: {
        get_status: GARBAGE.map((record) => ok(record)),
        get_settings: [ok('auto'), ok({ auto_start_daemon: true }), ok(7)],
      },
    },
    async (view) => {
      // Three records are taken at load: the first refresh, the auto-start
      // check and the refresh after its start; every poll takes the next.
      for (let i = 3; i < GARBAGE.length; i += 1) {
        await view.tick(4000);
        assert.equal(await view.disabled('btn-refresh'), false);
        assert.equal(await view.text('action-indicator'), '');
      }
      assert.equal((await view.calls('get_status')).length, GARBAGE.length);
      assert.equal((await view.calls('start_daemon')).length, 1);
      assert.deepEqual(view.pageErrors, []);
      // The last record was a running daemon with a wallet of the wrong shape.
      assert.deepEqual(await view.values(), {
        'proc-status': 'Running',
        'rpc-status': 'Reachable (127.0.0.1:5279)',
        'wallet-status': 'Not ready',
        'spv-status': '—',
        'blocks-status': '—',
      });
    }));

  it('are survived by an action flow', () => env.run(
    { answers: { get_status: [ok(null)], start_daemon: [ok('unexpected')] } },
    async (view) => {
      assert.equal(await view.text('proc-status'), 'Stopped');
      await view.click('btn-start');
      await view.tick(700);
      assert.equal(await view.text('action-indicator'), '');
      assert.equal(await view.text('rpc-status'), 'Not reachable');
      assert.deepEqual(view.alerts, []);
    }));

  it('a missing bridge shows as a failed status call', () => env.run(
    {},
    async (view) => {
      await view.page.evaluate(() => { delete window.__companion; });
      await view.click('btn-refresh');
      assert.equal(await view.text('proc-status'), 'Error');
      assert.match(await view.text('rpc-status'), /TypeError/);
    }));
});
