// What the page does by itself once loaded: read the settings, show a first
// status, start the daemon when asked to, and poll every four seconds.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  DEFAULT_SETTINGS, FOREIGN_DAEMON, NO_DAEMON, OUR_DAEMON, RGB, environment, fail, ok, pending,
} from './harness.mjs';

const env = environment();
before(() => env.setUp());
after(() => env.tearDown());

const AUTO_START = { ...DEFAULT_SETTINGS, auto_start_daemon: true };
const LAUNCHED = { ...NO_DAEMON, running: true, managed: true }; // API not answering yet
const autoStartLines = (view) => view.consoleMessages.filter((m) => m.text.startsWith('Auto-start check failed:'));

describe('start-up', () => {
  it('reads the settings and the status, each without arguments', () => env.run({}, async (view) => {
    const calls = await view.calls();
    assert.deepEqual(calls.map((c) => [c.name, c.withArgs]), [
      ['get_settings', false], ['get_status', false], ['get_settings', false],
    ]);
  }));

  it('starts the daemon once and animates until the status after the start is shown', () => env.run(
    {
      answers: {
        get_settings: [ok(AUTO_START)],
        get_status: [ok(NO_DAEMON), ok(NO_DAEMON), ok(LAUNCHED)],
        start_daemon: [ok(null, 1000)],
      },
    },
    async (view) => {
      assert.deepEqual(await view.callNames(), ['get_settings', 'get_status', 'get_settings', 'get_status', 'start_daemon']);
      assert.equal((await view.calls('start_daemon'))[0].withArgs, false);
      // The auto-start leaves the buttons and the indicator alone.
      assert.equal(await view.text('action-indicator'), '');
      assert.equal(await view.disabled('btn-start'), false);

      const frames = [];
      for (let t = 0; t <= 1600; t += 400) {
        if (t > 0) await view.tick(400);
        const v = await view.values();
        frames.push([v['rpc-status'], v['wallet-status'], v['spv-status'], v['blocks-status']]);
      }
      const row = (dots) => [`Checking${dots}`, `Connecting${dots}`, `Connecting${dots}`, `Connecting${dots}`];
      assert.deepEqual(frames, [row(''), row('.'), row('..'), row('...'), row('')]);

      // Start returned at 1000 ms; 700 ms later the refresh shows the launched daemon.
      await view.tick(99);
      assert.equal((await view.calls('get_status')).length, 2);
      await view.tick(1);
      assert.equal((await view.calls('get_status')).length, 3);
      const shown = await view.values();
      assert.deepEqual([shown['proc-status'], shown['rpc-status'], shown['wallet-status']], ['Running', 'Not reachable', '—']);
      // Still not connected, yet the animation is over.
      await view.tick(1200);
      assert.deepEqual(await view.values(), shown);

      await view.tick(8000);
      assert.equal((await view.calls('start_daemon')).length, 1);
    }));

  const NO_START = [
    ['a foreign daemon answers', AUTO_START, FOREIGN_DAEMON],
    ['our daemon already runs', AUTO_START, OUR_DAEMON],
    ['automatic start is off', DEFAULT_SETTINGS, NO_DAEMON],
    ['the setting is missing', { auto_launch_os: true }, NO_DAEMON],
    ['the setting is not the boolean true', { auto_start_daemon: 'true' }, NO_DAEMON],
  ];
  for (const [name, settings, status] of NO_START) {
    it(`does not start the daemon when ${name}`, () => env.run(
      { answers: { get_settings: [ok(settings)], get_status: [ok(status)] } },
      async (view) => {
        await view.tick(8000);
        assert.deepEqual(await view.calls('start_daemon'), []);
        if (status === FOREIGN_DAEMON) {
          assert.equal(await view.text('proc-status'), 'External (not by us)');
          assert.equal(await view.color('proc-status'), RGB.red);
          assert.equal(await view.panelShown(), true);
        }
      }));
  }

  it('logs a failed auto-start, stops the animation at once and shows the next poll', () => env.run(
    {
      answers: {
        get_settings: [ok(AUTO_START)],
        start_daemon: [fail('Process error: lbrynet exited at once', 200)],
      },
    },
    async (view) => {
      await view.tick(200);
      assert.deepEqual(autoStartLines(view).map((m) => m.text), ['Auto-start check failed: Process error: lbrynet exited at once']);
      const frozen = await view.values();
      assert.equal(frozen['rpc-status'], 'Checking');
      await view.tick(3799);
      assert.deepEqual(await view.values(), frozen, 'no animation tick after the failure');
      await view.tick(1);
      assert.equal(await view.text('rpc-status'), 'Not reachable');
      assert.deepEqual(view.alerts, []);
      for (const id of ['btn-start', 'btn-refresh', 'btn-force-kill']) assert.equal(await view.disabled(id), false, id);
    }));

  const CHECK_FAILURES = [
    ['the settings', { get_settings: [ok(AUTO_START), fail('get_settings: state not available')] }, 'get_settings: state not available'],
    ['the status', { get_settings: [ok(AUTO_START)], get_status: [ok(NO_DAEMON), fail('bridge timeout')] }, 'bridge timeout'],
  ];
  for (const [name, answers, text] of CHECK_FAILURES) {
    it(`logs an auto-start check that cannot read ${name}`, () => env.run({ answers }, async (view) => {
      assert.deepEqual(autoStartLines(view).map((m) => m.text), [`Auto-start check failed: ${text}`]);
      assert.deepEqual(await view.calls('start_daemon'), []);
      assert.deepEqual(view.alerts, []);
    }));
  }

  const SETTINGS_CASES = [
    ['all on', [ok({ auto_start_daemon: true, auto_launch_os: true, allow_kestrow_extension: true })], [true, true, true]],
    ['all off', [ok({ auto_start_daemon: false, auto_launch_os: false, allow_kestrow_extension: false })], [false, false, false]],
    ['without the extension key', [ok({ auto_start_daemon: false, auto_launch_os: true })], [false, true, true]],
    ['extension null', [ok({ ...DEFAULT_SETTINGS, allow_kestrow_extension: null })], [false, false, true]],
    ['rejected', [fail('get_settings: state not available')], [false, false, false]],
  ];
  for (const [name, answer, boxes] of SETTINGS_CASES) {
    it(`shows the settings: ${name}`, () => env.run({ answers: { get_settings: answer } }, async (view) => {
      const states = [];
      for (const id of ['auto-start', 'auto-launch-os', 'allow-extension']) states.push(await view.checked(id));
      assert.deepEqual(states, boxes);
      assert.deepEqual(view.alerts, []);
    }));
  }

  it('polls every 4000 ms, even while an earlier status call is unanswered', () => env.run(
    { answers: { get_status: [pending(), pending(), ok(OUR_DAEMON)] } },
    async (view) => {
      await view.tick(12000);
      const times = (await view.calls('get_status')).map((c) => c.at - view.start);
      assert.deepEqual(times, [0, 4000, 8000, 12000]);
      assert.equal(await view.text('proc-status'), 'Running');
    }));
});
