// The agent activity feed and the agent jobs on the real host. File ▸ Show Agent Activity turns
// the feed on with one "menu" event and a relaunch checks the item from the stored setting (the
// mark is read off screenshots of the open menu). With a private sound server playing the page's
// own tone, an outside agent saves and applies a band and runs auto-reactivity over /api.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { ART, acceptAgreement, click, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost, startPrivatePulse } from './driver.mjs';

mkdirSync(ART, { recursive: true });
const screen = await ownDisplay();
after(() => screen.stop());

// Window-relative places in the 1400 × 900 window (menu bar included).
const FILE_TITLE = [112, 12];
const AGENT_ITEM = [170, 139];
const OUTSIDE = [900, 12];
const BOX = { x: 98, w: 18, h: 17 };
const AGENT_BOX_Y = 131;
const MATH_BOX_Y = 156;

async function launch(home, env) {
  const host = await startDrivenHost(home, env);
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  host.win = await waitFor('the render window', () => host.window(), 60000, 100);
  await host.execAsync(async () => {
    window.__menuEvents = [];
    await window.__ZELV_HOST__.event.listen('menu', (e) => window.__menuEvents.push(e.payload));
  });
  return host;
}

// An open (dark) File menu shows the Math Mode item's indicator (unchecked here) as a light
// ring round a dark box; a closed one shows the dimmer page there, a menu being drawn a plain box.
const menuOpen = (sh) => sh.mean(BOX.x, MATH_BOX_Y, BOX.w, BOX.h) > 0.24 && sh.spread(BOX.x, MATH_BOX_Y, BOX.w, BOX.h) > 0.2;
const openFileMenu = (host, file) => {
  click(host.win, ...FILE_TITLE);
  return waitFor('the File menu', () => {
    const sh = shot(host.win, file);
    return menuOpen(sh) ? sh : null;
  }, 60000, 200);
};
const menuClosed = (host, file) => waitFor('the File menu to close', () => !menuOpen(shot(host.win, file)), 60000, 200);

/** Whether "Show Agent Activity" shows a mark: its indicator differs from the unchecked Math Mode one. */
async function agentChecked(host, tag) {
  const file = join(ART, `agent-feed-menu-${tag}.png`);
  const s = await openFileMenu(host, file);
  const agent = s.mean(BOX.x, AGENT_BOX_Y, BOX.w, BOX.h);
  const math = s.mean(BOX.x, MATH_BOX_Y, BOX.w, BOX.h);
  click(host.win, ...OUTSIDE);
  await menuClosed(host, file.replace('.png', '-closed.png'));
  return { checked: Math.abs(agent - math) > 0.05, agent, math };
}

const stored = (home) => {
  const f = join(home, '.zelvora-lab', 'store', 'zelvoraAgentFeed.v1');
  return existsSync(f) ? readFileSync(f, 'utf8') : null;
};

test('File ▸ Show Agent Activity turns the feed on with one menu event; a relaunch checks the item from the store', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  let host;
  try {
    host = await launch(home.dir);
    assert.equal((await agentChecked(host, 'fresh')).checked, false);
    const file = join(ART, 'agent-feed-menu-open.png');
    await openFileMenu(host, file);
    click(host.win, ...AGENT_ITEM);
    await menuClosed(host, file);
    await waitFor('the stored setting "1"', () => stored(home.dir) === '1', 60000, 50);
    assert.equal(await host.exec(() => window.__zelv.feed.enabled()), true);
    assert.deepEqual(await host.exec(() => window.__menuEvents), ['toggle-agent-feed'], 'the pushed check sends no second event');
    await host.exec(() => window.__zelv.ui.tab('camera'));
    const label = await pageWaitFor(host, 'a toast', () => document.querySelector('#agent-feed .agent-toast span:last-child')?.textContent, 60000);
    assert.equal(label, 'Opened camera tab');
    shot(host.win, join(ART, 'agent-feed-host.png'));
    const mark = await agentChecked(host, 'on');
    assert.equal(mark.checked, true, JSON.stringify(mark));
    await host.stop();
    host = null;

    host = await launch(home.dir);
    const again = await agentChecked(host, 'relaunched');
    assert.equal(again.checked, true, JSON.stringify(again));
    assert.deepEqual(await host.exec(() => window.__menuEvents), []);
  } finally {
    await host?.stop();
    home.remove();
  }
});

test('an outside agent saves and applies a band and runs auto-reactivity while the tone plays', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  const fd = openSync('/dev/zero', 'r');
  const silence = spawn('pacat', ['--server', pulse.server, '--playback', '--raw', '--format=s16le', '--rate=48000',
    '--channels=2', '--latency-msec=20'], { stdio: [fd, 'ignore', 'ignore'] });
  closeSync(fd);
  const silenceDone = new Promise((r) => silence.on('exit', r));
  let host;
  try {
    host = await launch(home.dir, pulse.env);
    const { port, token } = host.discovery();
    const api = async (method, path, body) => {
      const r = await fetch(`http://127.0.0.1:${port}${path}`, {
        method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: r.status, json: await r.json() };
    };
    await api('POST', '/api/state/tab', 'source');
    await pageWaitFor(host, 'the source tab', () => window.__zelv.ui.currentTab() === 'source', 60000);
    await host.click('#audiosource option[value="system"]');
    await waitFor('the capture', async () => (await api('GET', '/api/audio/status')).json.active, 60000, 100);
    assert.equal((await api('POST', '/api/audio/tone', { freqHz: 120, bpm: 0, gain: 0.5 })).status, 202);
    // The user binds one slider to the bass band, as the band editor does.
    await host.execAsync(async () => {
      const { findAnimator } = await import('/scripts/core/scheduler.js');
      findAnimator('color:hueStart').setMode('audio', 'bass');
    });

    assert.equal((await api('POST', '/api/audio/band/save', { name: 'Low end', key: 'color:hueStart' })).status, 202);
    assert.equal((await api('POST', '/api/audio/band/apply', { name: 'Low end', key: 'color:hueSpan' })).status, 202);
    const bands = await waitFor('the applied band in the mirror', async () => {
      const b = (await api('GET', '/api/audio/bands')).json;
      const list = Array.isArray(b) ? b : b?.bands;
      return Array.isArray(list) && list.find((x) => x.key === 'color:hueSpan' && x.presetName === 'Low end') && list;
    }, 60000, 100);
    assert.deepEqual(bands.map((b) => [b.key, b.presetName]), [['color:hueStart', 'Low end'], ['color:hueSpan', 'Low end']]);

    const t0 = Date.now();
    assert.equal((await api('POST', '/api/audio/heal', { keys: ['color:hueSpan'] })).status, 202);
    const report = await waitFor('the heal report', async () => {
      const r = (await api('GET', '/api/audio/heal')).json;
      return r && (r.healed || r.error) ? r : null;
    }, 60000, 200);
    console.log(`heal: report after ${Date.now() - t0} ms: ${JSON.stringify(report).slice(0, 300)}`);
    assert.equal(report.error, undefined);
    assert.deepEqual(report.healed.map((r) => r.key), ['color:hueSpan']);
    assert.equal(typeof report.healed[0].note, 'string');
  } finally {
    await host?.stop();
    if (silence.exitCode === null && silence.signalCode === null) process.kill(silence.pid, 'SIGTERM');
    await silenceDone;
    await pulse.stop();
    home.remove();
  }
});
