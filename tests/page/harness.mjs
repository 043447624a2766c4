// Drives the real page files in Debian's Chromium. The native side is
// replaced by a stand-in bridge on window.__companion that records every call
// and answers from a table the test scripts; time is Playwright's fake clock,
// so the page's 400/600/700/1500/4000 ms timers run only when a test says so.

import assert from 'node:assert/strict';
import { readFile, mkdir } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageRoot = path.resolve(here, '../../page');
const artifactsDir = path.join(here, 'artifacts');

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

export const LAUNCH_COMMAND = 'lbrynet start --api 127.0.0.1:5279 --allowed-origin "*"';

// Status records as the native side sends them.
export const NO_DAEMON = {
  running: false, rpc_reachable: false, binary_path: null, wallet: null, error: null,
  version: '0.113.0', allowed_origin: null, extension_friendly: false, extension_rpc_ok: false,
  managed: false, listening: false, other_daemon_detected: false,
};

export const SYNCED_WALLET = {
  connected: true, connected_server: 'spv11.example.net:50001', blocks: 1520000, blocks_behind: 0,
  available_servers: 2,
};

export const OUR_DAEMON = {
  ...NO_DAEMON, running: true, managed: true, rpc_reachable: true, listening: true,
  binary_path: '/home/u/.local/share/com.kestrow.companion/lbrynet-bin/lbrynet', wallet: SYNCED_WALLET,
  allowed_origin: '*', extension_friendly: true, extension_rpc_ok: true,
};

export const FOREIGN_DAEMON = {
  ...NO_DAEMON, rpc_reachable: true, listening: true, other_daemon_detected: true, wallet: SYNCED_WALLET,
};

export const CONFLICT_ERROR =
  "Process error: A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first.";

export const DEFAULT_SETTINGS = { auto_start_daemon: false, auto_launch_os: false, allow_kestrow_extension: true };

export const ACTION_BUTTONS = [
  'btn-start', 'btn-stop', 'btn-restart', 'btn-refresh', 'btn-force-kill', 'btn-start-anyway', 'btn-quit',
];

// Answers: { value } resolves, { error } rejects with that string, { pending: true }
// never settles; { after: ms } delays either on the page's (fake) clock. A
// command's list is consumed in order and its last answer repeats.
export const ok = (value, after) => ({ value, after });
export const fail = (error, after) => ({ error, after });
export const pending = () => ({ pending: true });

const DEFAULT_ANSWERS = {
  get_status: [ok(NO_DAEMON)],
  get_settings: [ok(DEFAULT_SETTINGS)],
};

// Runs in every document before its own scripts. The scenario (answers,
// clipboard) travels in the address of the document, so that one browser page
// can serve scenario after scenario.
function installStandIn(defaultAnswers) {
  const scenario = JSON.parse(new URLSearchParams(location.search).get('scenario') ?? '{}');
  const answers = { ...defaultAnswers, ...scenario.answers };
  const calls = [];
  const violations = [];
  const take = (name) => {
    const list = answers[name];
    if (!list || list.length === 0) return { value: null };
    return list.length > 1 ? list.shift() : list[0];
  };
  window.__companion = {
    invoke(name, args) {
      calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), withArgs: args !== undefined, at: Date.now() });
      const answer = take(name);
      return new Promise((resolve, reject) => {
        if (answer.pending) return;
        const settle = () => ('error' in answer ? reject(answer.error) : resolve(structuredClone(answer.value)));
        if (answer.after) setTimeout(settle, answer.after);
        else settle();
      });
    },
  };
  window.__standIn = { calls, answers, violations, closes: 0 };
  const close = window.close.bind(window);
  window.close = () => {
    window.__standIn.closes += 1;
    close();
  };
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  if (scenario.refuseClipboard) {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) },
    });
  }
}

async function startServer() {
  const server = http.createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://localhost').pathname;
    const file = path.join(pageRoot, urlPath === '/' ? 'index.html' : urlPath);
    // The companion serves the page under this policy; no inline script or style survives it.
    res.setHeader('Content-Security-Policy', "default-src 'self'");
    res.setHeader('Cache-Control', 'no-store');
    if (!file.startsWith(pageRoot + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

/**
 * The page server, the browser and one browser page, set up once per test
 * file; each scenario loads the page afresh into that browser page.
 */
export function environment() {
  let server;
  let browser;
  let context;
  let shared;
  // Where the events of the page under test go; replaced for each scenario.
  let record;

  const watch = (page) => {
    page.on('dialog', (dialog) => {
      record.alerts.push(dialog.message());
      dialog.accept().catch(() => {});
    });
    page.on('console', (message) => record.consoleMessages.push({ type: message.type(), text: message.text() }));
    page.on('pageerror', (error) => record.pageErrors.push(String(error)));
  };

  /**
   * Loads index.html for one scenario.
   * answers: per-command answer lists, merged over the defaults.
   * withoutScript: main.js is not served, to see the document as parsed.
   * refuseClipboard: the clipboard rejects every write.
   * openedByScript: the page is a window opened by another page's script, the
   *   only kind that Chromium lets close itself.
   */
  async function open({ answers = {}, withoutScript = false, refuseClipboard = false, openedByScript = false } = {}) {
    record = { alerts: [], consoleMessages: [], pageErrors: [] };
    const address = `${server.origin}/index.html?scenario=${encodeURIComponent(JSON.stringify({ answers, refuseClipboard }))}`;
    let page = shared;
    if (withoutScript) await page.route('**/main.js', (route) => route.abort());
    if (openedByScript) {
      // An opener of another origin: the window it opens then gets a new
      // Window object for the page (one of the same origin would be reused
      // from the window's first blank document, stand-in and all).
      await shared.goto('about:blank');
      [page] = await Promise.all([
        context.waitForEvent('page'),
        shared.evaluate((url) => { window.open(url); }, address),
      ]);
      watch(page);
      await page.waitForLoadState('load');
    } else {
      await page.goto(address);
    }
    // The clock is paused: this is the moment the page loaded, on its clock.
    const start = await page.evaluate(() => Date.now());
    return makeView(page, record, start);
  }

  return {
    async setUp() {
      server = await startServer();
      browser = await launchBrowser();
      context = await browser.newContext({ viewport: { width: 880, height: 620 } });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
      // Every document starts on a paused fake clock; time moves only by view.tick.
      const t0 = Date.parse('2025-06-01T12:00:00Z');
      await context.clock.install({ time: t0 });
      await context.clock.pauseAt(t0);
      await context.addInitScript(installStandIn, DEFAULT_ANSWERS);
      shared = await context.newPage();
      watch(shared);
    },
    async tearDown() {
      await browser?.close();
      await server?.close();
    },
    /**
     * Runs body on a freshly loaded page, then checks what every scenario
     * owes: no script error, nothing refused by the page's security policy.
     */
    async run(options, body) {
      const view = await open(options);
      try {
        await body(view);
        assert.deepEqual(view.pageErrors, [], 'script errors');
        if (!view.page.isClosed()) assert.deepEqual(await view.cspViolations(), [], 'policy violations');
      } finally {
        await shared.unrouteAll();
        if (view.page !== shared && !view.page.isClosed()) await view.page.close();
      }
    },
  };
}

function makeView(page, { alerts, consoleMessages, pageErrors }, start) {
  return {
    page,
    alerts,
    consoleMessages,
    pageErrors,
    /** When the page loaded, on the page's clock. */
    start,
    /** Advances the page's clock, firing every timer that falls due. */
    tick: (ms) => page.clock.runFor(ms),
    text: (id) => page.evaluate((i) => document.getElementById(i).textContent, id),
    classes: (id) => page.evaluate((i) => document.getElementById(i).className, id),
    disabled: (id) => page.evaluate((i) => document.getElementById(i).disabled, id),
    checked: (id) => page.evaluate((i) => document.getElementById(i).checked, id),
    color: (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).color, id),
    panelShown: () => page.evaluate(() => getComputedStyle(document.getElementById('daemon-conflict')).display !== 'none'),
    calls: (name) => page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name),
    callNames: () => page.evaluate(() => window.__standIn.calls.map((c) => c.name)),
    /**
     * Clicks, then makes one round trip to the page: it can only answer once
     * the work the click set off without waiting is done and any alert it
     * raised has been recorded and dismissed.
     */
    async click(id) {
      await page.click(`#${id}`);
      await page.evaluate(() => 0);
    },
    /** Has the next status refresh bring record, and runs one. */
    async show(record) {
      await page.evaluate((r) => { window.__standIn.answers.get_status = [{ value: r }]; }, record);
      await page.click('#btn-refresh');
    },
    /** The texts of the five status values, keyed by element id. */
    values: () => page.evaluate(() => Object.fromEntries(
      ['proc-status', 'rpc-status', 'wallet-status', 'spv-status', 'blocks-status']
        .map((i) => [i, document.getElementById(i).textContent]),
    )),
    cspViolations: () => page.evaluate(() => window.__standIn.violations),
  };
}

export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

export const RGB = {
  green: 'rgb(74, 222, 128)',
  red: 'rgb(248, 113, 113)',
};
