// Control panel behaviour: polls the daemon status, drives the daemon
// commands and keeps the settings checkboxes in step with the stored settings.
// Everything native is reached through window.__companion.invoke, which
// resolves with the command's JSON value and rejects with the error text.

const LAUNCH_COMMAND = 'lbrynet start --api 127.0.0.1:5279 --allowed-origin "*"';
const DOWNLOAD_LABEL = 'Download / Update lbrynet binary';
const DASH = '\u2014';
const DOTS_TICK_MS = 400;
const SETTLE_AFTER_ACTION_MS = 700;
const SETTLE_AFTER_FORCE_KILL_MS = 600;
const COPIED_MS = 1500;
const POLL_MS = 4000;

const ACTION_BUTTON_IDS = [
  'btn-start', 'btn-stop', 'btn-restart', 'btn-refresh',
  'btn-force-kill', 'btn-start-anyway', 'btn-quit',
];

// Set while an action or the auto-start attempt runs: only then may a status
// display animate the values that are not connected yet.
let shouldAnimateDots = false;
// The one connecting animation; every routine stops this same timer.
let _dotsTimer = null;

const el = (id) => document.getElementById(id);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Records come from the native side, but the page must survive anything:
// a value that is not an object reads as a record without members.
const asRecord = (value) => (value !== null && typeof value === 'object' ? value : {});
const isNonEmptyText = (value) => typeof value === 'string' && value.length > 0;
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

// An async wrapper, so that a missing bridge or a bridge that throws becomes
// a rejection like any other command failure.
async function invoke(name, args) {
  const bridge = window.__companion;
  return args === undefined ? bridge.invoke(name) : bridge.invoke(name, args);
}

function setIndicator(text) {
  el('action-indicator').textContent = text;
}

function setValue(id, text, stateClass) {
  const node = el(id);
  node.textContent = text;
  if (stateClass) node.className = `value ${stateClass}`;
}

function stopDots() {
  if (_dotsTimer !== null) {
    clearInterval(_dotsTimer);
    _dotsTimer = null;
  }
}

// targets: [element id, word] pairs whose texts cycle "word", "word.",
// "word..", "word...".
function runDots(targets) {
  stopDots();
  let count = 0;
  _dotsTimer = setInterval(() => {
    count = (count + 1) % 4;
    const dots = '.'.repeat(count);
    for (const [id, word] of targets) el(id).textContent = word + dots;
  }, DOTS_TICK_MS);
}

const WALLET_IDS = ['wallet-status', 'spv-status', 'blocks-status'];
const WALLET_DOTS = WALLET_IDS.map((id) => [id, 'Connecting']);
const RPC_DOTS = ['rpc-status', 'Checking'];

function startConnectingDotsImmediately() {
  const targets = [RPC_DOTS, ...WALLET_DOTS];
  for (const [id, word] of targets) el(id).textContent = word;
  runDots(targets);
}

function startConnectingDots(status) {
  if (!shouldAnimateDots) {
    stopDots();
    return;
  }
  const rec = asRecord(status);
  const wallet = asRecord(rec.wallet);
  const targets = [];
  if (rec.rpc_reachable !== true) targets.push(RPC_DOTS);
  if (wallet.connected !== true) targets.push(...WALLET_DOTS);
  if (targets.length > 0) runDots(targets);
}

function isForeignDaemon(rec) {
  return rec.other_daemon_detected === true && rec.managed !== true;
}

function updateConflictUI(status) {
  const show = isForeignDaemon(asRecord(status));
  const panel = el('daemon-conflict');
  panel.hidden = !show;
  panel.style.display = show ? 'block' : 'none';
}

function applyButtonStates(status) {
  const rec = asRecord(status);
  const up = rec.running === true || rec.managed === true;
  el('btn-start').disabled = up;
  el('btn-stop').disabled = !up;
  el('btn-restart').disabled = !up;
}

function compatSpan(stateClass, text) {
  const span = document.createElement('span');
  span.className = `value ${stateClass}`;
  span.textContent = text;
  return span;
}

function showCompatibility(rec) {
  const line = el('ext-compat');
  if (rec.running !== true) {
    line.replaceChildren();
    return;
  }
  const parts = rec.extension_friendly === true || rec.allowed_origin === '*'
    ? [compatSpan('running', '✅ Launched with --allowed-origin "*" (extension compatible)')]
    : [compatSpan('stopped', '⚠️ Missing --allowed-origin "*". Extension will likely get HTTP 403.')];
  if (rec.extension_rpc_ok === false) {
    parts.push(' ', compatSpan('stopped', '(test with Origin header failed)'));
  }
  line.replaceChildren(...parts);
}

function showWallet(walletValue) {
  if (walletValue === null || typeof walletValue !== 'object') {
    for (const id of WALLET_IDS) setValue(id, DASH);
    return;
  }
  setValue('wallet-status', walletValue.connected === true ? 'Ready' : 'Not ready');
  setValue('spv-status', isNonEmptyText(walletValue.connected_server) ? walletValue.connected_server : DASH);
  const behind = isNumber(walletValue.blocks_behind) ? walletValue.blocks_behind : 0;
  setValue('blocks-status', isNumber(walletValue.blocks) ? `${walletValue.blocks} (behind: ${behind})` : DASH);
}

function setStatusUI(status) {
  stopDots();
  const rec = asRecord(status);

  if (isNonEmptyText(rec.error)) {
    // Only the record made from a failed status call carries an error: show
    // it and leave everything else as the last good report left it.
    setValue('proc-status', 'Error', 'stopped');
    setValue('rpc-status', rec.error);
    for (const id of WALLET_IDS) setValue(id, DASH);
    return;
  }

  if (isForeignDaemon(rec)) {
    setValue('proc-status', 'External (not by us)', 'stopped');
  } else if (rec.running === true) {
    setValue('proc-status', 'Running', 'running');
  } else {
    setValue('proc-status', 'Stopped', 'stopped');
  }
  if (rec.rpc_reachable === true) {
    setValue('rpc-status', 'Reachable (127.0.0.1:5279)', 'running');
  } else {
    setValue('rpc-status', 'Not reachable', 'stopped');
  }
  showWallet(rec.wallet);
  // A report without a program path (none located yet in this run of the
  // native side) keeps the last path shown: it is still the best one known.
  if (isNonEmptyText(rec.binary_path)) el('bin-info').textContent = `Binary: ${rec.binary_path}`;
  showCompatibility(rec);
  updateConflictUI(rec);
  applyButtonStates(rec);
  startConnectingDots(rec);
}

async function refreshStatus() {
  const refreshButton = el('btn-refresh');
  refreshButton.disabled = true;
  setIndicator('⏳ Refreshing...');
  try {
    let status;
    try {
      status = await invoke('get_status');
    } catch (e) {
      setStatusUI({ error: String(e) });
      return;
    }
    setStatusUI(status);
    updateConflictUI(status);
  } finally {
    refreshButton.disabled = false;
    setIndicator('');
  }
}

async function callAction(name) {
  shouldAnimateDots = true;
  startConnectingDotsImmediately();
  setIndicator('⏳ Working...');
  const buttons = ACTION_BUTTON_IDS.map(el);
  for (const button of buttons) button.disabled = true;
  try {
    await invoke(name);
    await delay(SETTLE_AFTER_ACTION_MS);
    await refreshStatus();
  } catch (e) {
    alert(`${name} failed: ${String(e)}`);
  } finally {
    shouldAnimateDots = false;
    stopDots();
    // All enabled, whatever the status: the next status display applies the
    // button rule again.
    for (const button of buttons) button.disabled = false;
    setIndicator('');
  }
}

async function forceKill() {
  setIndicator('⏳ Force killing...');
  try {
    await invoke('force_kill_existing_daemon');
    await delay(SETTLE_AFTER_FORCE_KILL_MS);
    await refreshStatus();
  } catch (e) {
    alert(`Force kill failed: ${String(e)}`);
  }
  setIndicator('');
}

async function downloadBinary() {
  const button = el('btn-download');
  button.disabled = true;
  button.textContent = 'Downloading...';
  try {
    const path = await invoke('ensure_binary');
    alert(`Binary ready: ${String(path)}`);
  } catch (e) {
    alert(`Download failed: ${String(e)}`);
  } finally {
    button.disabled = false;
    button.textContent = DOWNLOAD_LABEL;
    refreshStatus();
  }
}

async function loadSettings() {
  let settings;
  try {
    settings = await invoke('get_settings');
  } catch {
    return;
  }
  const rec = asRecord(settings);
  el('auto-start').checked = rec.auto_start_daemon === true;
  el('auto-launch-os').checked = rec.auto_launch_os === true;
  // Extension access is on unless the record says otherwise.
  el('allow-extension').checked = rec.allow_kestrow_extension !== false;
}

async function saveSettings() {
  const settings = {
    auto_start_daemon: el('auto-start').checked,
    auto_launch_os: el('auto-launch-os').checked,
    allow_kestrow_extension: el('allow-extension').checked,
  };
  try {
    await invoke('save_settings', { settings });
  } catch (e) {
    console.error('save_settings failed:', String(e));
  }
}

async function openFolder(which) {
  try {
    await invoke('open_folder', { which });
  } catch (e) {
    alert(`Failed: ${String(e)}`);
  }
}

async function quit() {
  try {
    await invoke('quit_app');
  } catch {
    window.close();
  }
}

let copiedTimer = null;
let copyLabel = '';

async function copyLaunchCommand() {
  const button = el('btn-copy-launch');
  try {
    await navigator.clipboard.writeText(LAUNCH_COMMAND);
  } catch {
    alert(`Command: ${LAUNCH_COMMAND}`);
    return;
  }
  // A second copy while "Copied!" shows must not take "Copied!" for the label.
  if (copiedTimer === null) copyLabel = button.textContent;
  else clearTimeout(copiedTimer);
  button.textContent = 'Copied!';
  copiedTimer = setTimeout(() => {
    copiedTimer = null;
    button.textContent = copyLabel;
  }, COPIED_MS);
}

async function autoStartCheck() {
  try {
    const settings = await invoke('get_settings');
    if (asRecord(settings).auto_start_daemon !== true) return;
    const status = asRecord(await invoke('get_status'));
    if (status.other_daemon_detected === true || status.running === true) return;
    shouldAnimateDots = true;
    startConnectingDotsImmediately();
    try {
      await invoke('start_daemon');
      await delay(SETTLE_AFTER_ACTION_MS);
      await refreshStatus();
    } finally {
      shouldAnimateDots = false;
      stopDots();
    }
  } catch (e) {
    console.error('Auto-start check failed:', String(e));
  }
}

function attachHandlers() {
  el('btn-start').addEventListener('click', () => callAction('start_daemon'));
  el('btn-stop').addEventListener('click', () => callAction('stop_daemon'));
  el('btn-restart').addEventListener('click', () => callAction('restart_daemon'));
  el('btn-refresh').addEventListener('click', () => refreshStatus());
  el('btn-force-kill').addEventListener('click', () => forceKill());
  el('btn-start-anyway').addEventListener('click', () => callAction('start_daemon'));
  el('btn-quit').addEventListener('click', () => quit());
  el('btn-download').addEventListener('click', () => downloadBinary());
  el('btn-open-data').addEventListener('click', () => openFolder('data'));
  el('btn-open-logs').addEventListener('click', () => openFolder('logs'));
  el('btn-copy-launch').addEventListener('click', () => copyLaunchCommand());
  for (const id of ['auto-start', 'auto-launch-os', 'allow-extension']) {
    el(id).addEventListener('change', () => saveSettings());
  }
  el('link-docs').addEventListener('click', (event) => {
    event.preventDefault();
    alert('See README.md in the installed app or GitHub repo for full documentation.');
  });
}

// Module scripts run once the document has been parsed.
attachHandlers();
loadSettings();
refreshStatus().finally(autoStartCheck);
setInterval(refreshStatus, POLL_MS);
