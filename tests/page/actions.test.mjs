// The controls: daemon actions, force kill, download, folders, quit, the
// launch command, the docs link and the settings checkboxes.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  ACTION_BUTTONS, CONFLICT_ERROR, DEFAULT_SETTINGS, FOREIGN_DAEMON, LAUNCH_COMMAND, NO_DAEMON, OUR_DAEMON,
  environment, fail, ok,
} from './harness.mjs';

const env = environment();
before(() => env.setUp());
after(() => env.tearDown());

const buttonStates = (view) => Promise.all(ACTION_BUTTONS.map(view.disabled));
const ALL_DISABLED = ACTION_BUTTONS.map(() => true);
const ALL_ENABLED = ACTION_BUTTONS.map(() => false);

// [button, command, status before the action, status after it]
const ACTIONS = [
  ['btn-start', 'start_daemon', NO_DAEMON, OUR_DAEMON],
  ['btn-stop', 'stop_daemon', OUR_DAEMON, NO_DAEMON],
  ['btn-restart', 'restart_daemon', OUR_DAEMON, OUR_DAEMON],
  ['btn-start-anyway', 'start_daemon', FOREIGN_DAEMON, OUR_DAEMON],
];

describe('daemon actions', () => {
  for (const [button, command, before, afterwards] of ACTIONS) {
    it(`${button} runs ${command}, then shows the status 700 ms later with every button enabled`, () => env.run(
      { answers: { get_status: [ok(before), ok(afterwards)], [command]: [ok(null, 500)] } },
      async (view) => {
        await view.click(button);
        const call = await view.calls(command);
        assert.deepEqual(call.map((c) => [c.withArgs, c.at - view.start]), [[false, 0]]);
        assert.equal(await view.text('action-indicator'), '⏳ Working...');
        assert.deepEqual(await buttonStates(view), ALL_DISABLED);
        assert.equal(await view.text('rpc-status'), 'Checking');
        assert.equal(await view.text('blocks-status'), 'Connecting');
        await view.tick(400);
        assert.equal(await view.text('wallet-status'), 'Connecting.');

        await view.tick(799);
        assert.equal((await view.calls('get_status')).length, 1, 'no refresh before 700 ms have passed');
        await view.tick(1);
        assert.equal((await view.calls('get_status')).length, 2);
        // Everything enabled right after an action, btn-start included even
        // when the daemon runs; the next status display applies the rule again.
        assert.deepEqual(await buttonStates(view), ALL_ENABLED);
        assert.equal(await view.text('action-indicator'), '');
        const shown = await view.values();
        assert.equal(shown['proc-status'], afterwards.running ? 'Running' : 'Stopped');
        assert.equal(shown['rpc-status'], afterwards.rpc_reachable ? 'Reachable (127.0.0.1:5279)' : 'Not reachable');
        await view.tick(1200);
        assert.deepEqual(await view.values(), shown, 'the animation has stopped');
        assert.deepEqual(view.alerts, []);

        await view.tick(2400);
        assert.equal(await view.disabled('btn-start'), afterwards.running);
      }));
  }

  // [button, status before, rejection text, alert]
  const FAILURES = [
    ['btn-start', NO_DAEMON, 'Download failed: HTTP status 404', 'start_daemon failed: Download failed: HTTP status 404'],
    ['btn-restart', OUR_DAEMON, 'Process error: spawn failed', 'restart_daemon failed: Process error: spawn failed'],
    ['btn-start-anyway', FOREIGN_DAEMON, CONFLICT_ERROR,
      "start_daemon failed: Process error: A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first."],
  ];
  for (const [button, before, error, alert] of FAILURES) {
    it(`${button} failing shows "${alert.slice(0, 30)}…" and gives the buttons back`, () => env.run(
      { answers: { get_status: [ok(before)], start_daemon: [fail(error, 300)], restart_daemon: [fail(error, 300)] } },
      async (view) => {
        await view.click(button);
        await view.tick(300);
        assert.deepEqual(view.alerts, [alert]);
        assert.deepEqual(await buttonStates(view), ALL_ENABLED);
        assert.equal(await view.text('action-indicator'), '');
        const frozen = await view.values();
        await view.tick(1200);
        assert.deepEqual(await view.values(), frozen, 'the animation has stopped');
        assert.equal((await view.calls('get_status')).length, 1, 'no refresh after a failed action');
        assert.equal(await view.panelShown(), before === FOREIGN_DAEMON);
      }));
  }

  it('lets a poll inside an action show its record and animate only what still connects', () => env.run(
    {
      answers: {
        get_status: [
          ok(NO_DAEMON),
          ok({ ...OUR_DAEMON, wallet: { connected: false, connected_server: null, blocks: 10, blocks_behind: 90 } }, 200),
          ok(OUR_DAEMON),
        ],
        start_daemon: [ok(null, 5000)],
      },
    },
    async (view) => {
      await view.click('btn-start');
      await view.tick(4000);
      assert.equal(await view.text('action-indicator'), '⏳ Refreshing...');
      await view.tick(200);
      assert.equal(await view.text('action-indicator'), '');
      assert.deepEqual(await buttonStates(view), [true, false, false, false, true, true, true]);
      assert.deepEqual(await view.values(), {
        'proc-status': 'Running',
        'rpc-status': 'Reachable (127.0.0.1:5279)',
        'wallet-status': 'Not ready',
        'spv-status': '—',
        'blocks-status': '10 (behind: 90)',
      });
      await view.tick(400);
      assert.deepEqual(await view.values(), {
        'proc-status': 'Running',
        'rpc-status': 'Reachable (127.0.0.1:5279)',
        'wallet-status': 'Connecting.',
        'spv-status': 'Connecting.',
        'blocks-status': 'Connecting.',
      });
      // The start returns at 5000 ms, its refresh comes at 5700 ms.
      await view.tick(1100);
      assert.deepEqual(await buttonStates(view), ALL_ENABLED);
      assert.equal(await view.text('wallet-status'), 'Ready');
      await view.tick(800);
      assert.equal(await view.text('wallet-status'), 'Ready');
    }));
});

describe('force kill', () => {
  it('kills, waits 600 ms and refreshes, without touching buttons or animation', () => env.run(
    { answers: { get_status: [ok(FOREIGN_DAEMON), ok(NO_DAEMON)], force_kill_existing_daemon: [ok(null, 200)] } },
    async (view) => {
      await view.click('btn-force-kill');
      assert.equal(await view.text('action-indicator'), '⏳ Force killing...');
      assert.deepEqual(await buttonStates(view), [false, true, true, false, false, false, false]);
      assert.equal(await view.text('rpc-status'), 'Reachable (127.0.0.1:5279)');
      await view.tick(799);
      assert.equal((await view.calls('get_status')).length, 1);
      await view.tick(1);
      assert.equal((await view.calls('get_status')).length, 2);
      assert.equal(await view.panelShown(), false);
      assert.equal(await view.text('proc-status'), 'Stopped');
      assert.equal(await view.text('action-indicator'), '');
      assert.deepEqual(view.alerts, []);
    }));

  it('shows a failure and empties the indicator', () => env.run(
    { answers: { get_status: [ok(FOREIGN_DAEMON)], force_kill_existing_daemon: [fail('bridge: command failed')] } },
    async (view) => {
      await view.click('btn-force-kill');
      assert.deepEqual(view.alerts, ['Force kill failed: bridge: command failed']);
      assert.equal(await view.text('action-indicator'), '');
      assert.equal((await view.calls('get_status')).length, 1);
    }));
});

describe('download', () => {
  const CASES = [
    ['succeeds', ok('/data/lbrynet-bin/lbrynet', 300), 'Binary ready: /data/lbrynet-bin/lbrynet'],
    ['fails', fail('Download failed: HTTP status 404 Not Found', 300), 'Download failed: Download failed: HTTP status 404 Not Found'],
  ];
  for (const [name, answer, alert] of CASES) {
    it(`${name}: alerts, restores the button and refreshes`, () => env.run(
      { answers: { ensure_binary: [answer] } },
      async (view) => {
        await view.click('btn-download');
        assert.equal(await view.text('btn-download'), 'Downloading...');
        assert.equal(await view.disabled('btn-download'), true);
        await view.tick(300);
        assert.deepEqual(view.alerts, [alert]);
        assert.equal(await view.text('btn-download'), 'Download / Update lbrynet binary');
        assert.equal(await view.disabled('btn-download'), false);
        assert.deepEqual((await view.calls('get_status')).map((c) => c.at - view.start), [0, 300]);
      }));
  }
});

describe('small controls', () => {
  it('opens the folders and reports a failure', () => env.run(
    { answers: { open_folder: [ok(null), ok(null), fail('open_folder: missing key which')] } },
    async (view) => {
      await view.click('btn-open-data');
      await view.click('btn-open-logs');
      assert.deepEqual(view.alerts, []);
      await view.click('btn-open-data');
      assert.deepEqual(view.alerts, ['Failed: open_folder: missing key which']);
      assert.deepEqual((await view.calls('open_folder')).map((c) => c.args), [{ which: 'data' }, { which: 'logs' }, { which: 'data' }]);
    }));

  it('quit answered: the window is left to the application', () => env.run(
    { answers: { get_status: [ok(FOREIGN_DAEMON)], quit_app: [ok(null)] } },
    async (view) => {
      await view.click('btn-quit');
      assert.equal((await view.calls('quit_app')).length, 1);
      assert.equal(await view.page.evaluate(() => window.__standIn.closes), 0);
    }));

  it('quit rejected: the window closes itself', () => env.run(
    { answers: { get_status: [ok(FOREIGN_DAEMON)], quit_app: [fail('quit_app: not handled')] }, openedByScript: true },
    async (view) => {
      const closed = view.page.waitForEvent('close');
      await view.page.click('#btn-quit');
      await closed;
      assert.deepEqual(view.alerts, []);
    }));

  it('copies the launch command and shows "Copied!" for 1500 ms', () => env.run({}, async (view) => {
    await view.click('btn-copy-launch');
    await view.page.waitForFunction(() => document.getElementById('btn-copy-launch').textContent === 'Copied!');
    assert.equal(await view.page.evaluate(() => navigator.clipboard.readText()), LAUNCH_COMMAND);
    await view.tick(1499);
    assert.equal(await view.text('btn-copy-launch'), 'Copied!');
    await view.tick(1);
    assert.equal(await view.text('btn-copy-launch'), 'Copy launch command');

    // A second copy while "Copied!" shows restores the real label too.
    await view.click('btn-copy-launch');
    await view.page.waitForFunction(() => document.getElementById('btn-copy-launch').textContent === 'Copied!');
    await view.tick(1000);
    await view.click('btn-copy-launch');
    await view.tick(1000);
    assert.equal(await view.text('btn-copy-launch'), 'Copied!');
    await view.tick(500);
    assert.equal(await view.text('btn-copy-launch'), 'Copy launch command');
    assert.deepEqual(view.alerts, []);
  }));

  it('shows the launch command when the clipboard is refused', () => env.run({ refuseClipboard: true }, async (view) => {
    await view.click('btn-copy-launch');
    assert.deepEqual(view.alerts, ['Command: lbrynet start --api 127.0.0.1:5279 --allowed-origin "*"']);
    assert.equal(await view.text('btn-copy-launch'), 'Copy launch command');
  }));

  it('answers the docs link with a note instead of navigating', () => env.run({}, async (view) => {
    const address = view.page.url();
    await view.click('link-docs');
    assert.deepEqual(view.alerts, ['See README.md in the installed app or GitHub repo for full documentation.']);
    assert.equal(await view.page.evaluate(() => location.href), address);
  }));
});

describe('settings checkboxes', () => {
  it('save all three states on every change', () => env.run({}, async (view) => {
    for (const id of ['auto-start', 'allow-extension', 'auto-launch-os', 'auto-start']) await view.click(id);
    const saved = (await view.calls('save_settings')).map((c) => c.args);
    const as = (auto_start_daemon, auto_launch_os, allow_kestrow_extension) => ({
      settings: { auto_start_daemon, auto_launch_os, allow_kestrow_extension },
    });
    assert.deepEqual(saved, [as(true, false, true), as(true, false, false), as(true, true, false), as(false, true, false)]);
  }));

  it('log a failed save and keep the new state', () => env.run(
    { answers: { get_settings: [ok(DEFAULT_SETTINGS)], save_settings: [fail('IO error: Permission denied (os error 13)')] } },
    async (view) => {
      await view.click('auto-launch-os');
      assert.equal(await view.checked('auto-launch-os'), true);
      assert.ok(view.consoleMessages.some((m) => m.type === 'error' && m.text.includes('IO error: Permission denied (os error 13)')));
      assert.deepEqual(view.alerts, []);
    }));
});
