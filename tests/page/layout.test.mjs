// The document and its style sheet as they stand before the page script has
// run (main.js is not served in these tests).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { environment, screenshot } from './harness.mjs';

const env = environment();
before(() => env.setUp());
after(() => env.tearDown());

const INITIAL_TEXTS = {
  'proc-status': 'Checking...',
  'rpc-status': '—',
  'wallet-status': '—',
  'spv-status': '—',
  'blocks-status': '—',
  'btn-start': 'Start Daemon',
  'btn-stop': 'Stop Daemon',
  'btn-restart': 'Restart',
  'btn-refresh': 'Refresh Status',
  'action-indicator': '',
  'btn-force-kill': 'Force kill existing',
  'btn-start-anyway': 'Start anyway',
  'btn-quit': 'Quit',
  'ext-compat': '',
  'btn-copy-launch': 'Copy launch command',
  'btn-download': 'Download / Update lbrynet binary',
  'bin-info': '',
  'btn-open-data': 'Open Data Folder',
  'btn-open-logs': 'Open Logs',
  'link-docs': 'Docs',
};

// Rendered texts (white space collapsed) of the blocks around the controls.
const BLOCK_TEXTS = [
  ['.app-header h1', 'Kestrow Companion'],
  ['.app-header .subtitle', 'lbrynet + SPV Wallet for full Kestrow power'],
  ['.status-panel h2', 'Daemon Status'],
  ['#daemon-conflict strong', '⚠️ Another lbrynet daemon is already running on port 5279'],
  ['.info h2', 'Connection for Kestrow Extension'],
  ['.info p:not(.small)', 'RPC Endpoint: http://127.0.0.1:5279'],
  ['.info p.small', 'The Kestrow browser extension auto-detects a running daemon on this address for full wallet '
    + 'features (publish, pay, tip, balance). It sends Origin headers, so lbrynet must be started with '
    + '--allowed-origin "*".'],
  ['.settings h2', 'Settings'],
  ['footer p.small', 'Using lbrynet v0.113.0 • SPV mode (no lbcd required) • Docs'],
];

// [selector, property, computed value]
const COMPUTED_STYLES = [
  [':root', 'background-color', 'rgb(24, 24, 24)'],
  [':root', 'color', 'rgb(234, 234, 234)'],
  [':root', 'font-size', '15px'],
  ['.container', 'max-width', '680px'],
  ['.container', 'padding-left', '24px'],
  ['.app-header', 'display', 'flex'],
  ['.app-header', 'gap', '12px'],
  ['.app-logo', 'border-radius', '8px'],
  ['.app-logo', 'object-fit', 'contain'],
  ['.app-header h1', 'font-size', '28px'],
  ['.subtitle', 'color', 'rgb(154, 160, 166)'],
  ['.settings h2', 'border-bottom', '1px solid rgb(51, 51, 51)'],
  ['.info', 'background-color', 'rgb(36, 36, 36)'],
  ['.info', 'border-radius', '10px'],
  ['.status', 'background-color', 'rgb(17, 17, 17)'],
  ['.status-row', 'display', 'flex'],
  ['#rpc-status', 'color', 'rgb(224, 224, 224)'],
  ['#btn-restart', 'margin-right', '8px'],
  ['#btn-download', 'background-color', 'rgb(42, 42, 42)'],
  ['#btn-download', 'padding', '8px 14px'],
  ['#btn-download', 'cursor', 'pointer'],
  ['.info code', 'font-size', '13px'],
  ['.settings label', 'display', 'block'],
  ['#bin-info', 'color', 'rgb(138, 143, 150)'],
  ['#bin-info', 'font-size', '12px'],
  ['#ext-compat', 'background-color', 'rgb(31, 31, 31)'],
  ['footer', 'text-align', 'center'],
  ['#link-docs', 'color', 'rgb(96, 165, 250)'],
  // Element styles win over the class rules the same elements carry.
  ['#action-indicator', 'color', 'rgb(136, 136, 136)'],
  ['#action-indicator', 'min-height', '16px'],
  ['#action-indicator', 'margin-top', '6px'],
  ['#daemon-conflict', 'background-color', 'rgb(51, 34, 0)'],
  ['#daemon-conflict', 'border', '1px solid rgb(102, 68, 0)'],
  ['#daemon-conflict', 'border-radius', '4px'],
  ['#daemon-conflict', 'padding', '10px'],
  ['#daemon-conflict', 'margin-top', '10px'],
  ['#daemon-conflict', 'font-size', '13px'],
  ['#daemon-conflict', 'color', 'rgb(255, 204, 102)'],
  ['#daemon-conflict > div', 'margin-top', '6px'],
  ['#btn-force-kill', 'margin-right', '4px'],
  ['#btn-start-anyway', 'margin-right', '4px'],
  ['#btn-quit', 'margin-right', '0px'],
  ['#btn-quit', 'font-size', '12px'],
  ['#btn-quit', 'padding', '4px 8px'],
];

const computed = (page, selector, property) => page.evaluate(
  ([s, p]) => getComputedStyle(document.querySelector(s)).getPropertyValue(p), [selector, property],
);

describe('page before its script runs', () => {
  it('has every element with its initial text and state', () => env.run({ withoutScript: true }, async (view) => {
    const { page } = view;
    assert.equal(await page.title(), 'Kestrow Companion');
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
    }));
    assert.deepEqual(head, { lang: 'en', charset: 'UTF-8', viewport: 'width=device-width, initial-scale=1.0' });

    const texts = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id)?.textContent])), Object.keys(INITIAL_TEXTS));
    assert.deepEqual(texts, INITIAL_TEXTS);
    assert.equal(await page.evaluate(() => document.getElementById('status').className), 'status');

    const blocks = await page.evaluate((pairs) => pairs.map(([s]) => [s, document.querySelector(s).innerText.replace(/\s+/g, ' ').trim()]), BLOCK_TEXTS);
    assert.deepEqual(blocks, BLOCK_TEXTS);
    const panel = await page.evaluate(() => document.getElementById('daemon-conflict').textContent.replace(/\s+/g, ' ').trim());
    assert.equal(panel, '⚠️ Another lbrynet daemon is already running on port 5279 (not managed by this Companion). Force kill existing Start anyway Quit');

    const rows = await page.evaluate(() => [...document.querySelectorAll('#status > .status-row')].map((row) => row.textContent));
    assert.deepEqual(rows, ['Process: Checking...', 'RPC: —', 'Wallet: —', 'SPV Server: —', 'Blocks: —']);

    const settings = await page.evaluate(() => [...document.querySelectorAll('.settings label')].map((label) => {
      const box = label.querySelector('input[type=checkbox]');
      return [box.id, box.checked, label.textContent];
    }));
    assert.deepEqual(settings, [
      ['auto-start', false, ' Start daemon automatically on launch'],
      ['auto-launch-os', false, ' Launch companion with OS (minimized to tray)'],
      ['allow-extension', false, ' Allow Kestrow browser extension access (adds --allowed-origin "*")'],
    ]);

    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.actions button')].map((b) => b.id)),
      ['btn-start', 'btn-stop', 'btn-restart', 'btn-refresh']);
    assert.equal(await view.panelShown(), false);
    assert.equal(await page.evaluate(() => document.getElementById('ext-compat').childNodes.length + document.getElementById('bin-info').childNodes.length), 0);
    assert.equal(await page.evaluate(() => document.querySelector('#link-docs').getAttribute('href')), '#');

    const logo = await page.evaluate(() => {
      const img = document.querySelector('.app-header img.app-logo');
      const box = img.getBoundingClientRect();
      return { src: img.getAttribute('src'), alt: img.alt, natural: [img.naturalWidth, img.naturalHeight], shown: [box.width, box.height] };
    });
    assert.deepEqual(logo, { src: '/assets/logo.png', alt: 'Kestrow Logo', natural: [64, 64], shown: [48, 48] });

    await screenshot(page, 'initial.png');
  }));

  it('applies the style sheet, element styles over class rules', () => env.run({ withoutScript: true }, async ({ page }) => {
    const actual = [];
    for (const [selector, property] of COMPUTED_STYLES) actual.push([selector, property, await computed(page, selector, property)]);
    assert.deepEqual(actual, COMPUTED_STYLES);
  }));

  it('colours a value by its state class', () => env.run({ withoutScript: true }, async (view) => {
    for (const [stateClass, colour] of [['running', 'rgb(74, 222, 128)'], ['stopped', 'rgb(248, 113, 113)'], ['syncing', 'rgb(250, 204, 21)']]) {
      await view.page.evaluate((c) => { document.getElementById('proc-status').className = `value ${c}`; }, stateClass);
      assert.equal(await view.color('proc-status'), colour, stateClass);
    }
  }));

  it('dims a disabled button and keeps the default cursor under the pointer', () => env.run({ withoutScript: true }, async ({ page }) => {
    await page.evaluate(() => { document.getElementById('btn-stop').disabled = true; });
    await page.hover('#btn-stop');
    assert.equal(await computed(page, '#btn-stop', 'opacity'), '0.6');
    assert.equal(await computed(page, '#btn-stop', 'cursor'), 'default');
    await page.hover('#btn-start');
    assert.equal(await computed(page, '#btn-start', 'opacity'), '1');
    assert.equal(await computed(page, '#btn-start', 'background-color'), 'rgb(51, 51, 51)');
  }));

  it('keeps every label 110px wide, even beside a long value', () => env.run({ withoutScript: true }, async ({ page }) => {
    const widths = () => page.evaluate(() => [...document.querySelectorAll('.status-row .label')].map((l) => l.getBoundingClientRect().width));
    assert.deepEqual(await widths(), [110, 110, 110, 110, 110]);
    await page.evaluate(() => {
      document.getElementById('rpc-status').textContent = 'RPC error: error sending request for url (http://127.0.0.1:5279/): connection refused '.repeat(4);
    });
    assert.deepEqual(await widths(), [110, 110, 110, 110, 110]);
  }));
});
