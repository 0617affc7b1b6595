// The page inside the real host under Xvfb: it boots in WebKitGTK, the agreement gate records
// its acceptance and stays away afterwards, Disagree ends the host with 0, and the store keeps
// its values across a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ART, startHost, tempHome, waitFor, click, wheelDown, shot, sleep } from './support.mjs';
import { ownDisplay } from './driver.mjs';

mkdirSync(ART, { recursive: true });
// A display of its own: the clicks and wheel turns below go to whatever window lies at their
// place, which on a shared display may be another test's.
const screen = await ownDisplay();
after(() => screen.stop());

// Window-relative places (the 1400 × 900 window, menu bar included). The gate's card is centred
// in the page, 760 px wide and 90 % of its height for a long agreement, buttons at its bottom
// right.
const GATE = { text: [700, 400], agree: [1015, 823], disagree: [911, 823] };
// A box of the sidebar's brand header: bright with the logo and word mark, dark under the gate.
const BRAND = [16, 36, 280, 76];

const bootedToInit = (host) => waitFor('the page to ask for the agreement status',
  () => host.logged(/\/api\/eula\/status/), 60000);

// The whole page (engines included) takes a few seconds to boot and paint in the webview on a
// software renderer: wait for the gate's backdrop to cover the brand header.
const gateShown = (host) => waitFor('the agreement gate', () => {
  const s = shot(host.window, join(ART, 'host-eula-gate.png'));
  return s.mean(...BRAND) < 0.08 ? s : null;
}, 60000, 250);

test('first launch: the page boots, the gate shows, Agree records version 3, the next launch has no gate', async () => {
  const home = tempHome();
  let host;
  try {
    host = await startHost(home.dir);
    await bootedToInit(host);
    const gate = await gateShown(host);
    await sleep(300);
    assert.ok(gate.mean(...BRAND) < 0.08, `brand header covered by the gate (${gate.mean(...BRAND)})`);
    assert.ok(host.logged(/api: GET \/api\/store/), 'the store hydrated through /api');

    click(host.window, ...GATE.agree); // still disabled: nothing happens
    await sleep(300);
    assert.equal(existsSync(join(home.dir, '.zelvora-lab', 'eula', 'accepted.json')), false);
    wheelDown(host.window, ...GATE.text, 150);
    // A loaded machine may take a while to scroll and enable Agree, or drop wheel events: scroll
    // on and press it until the record appears.
    const recordFile = join(home.dir, '.zelvora-lab', 'eula', 'accepted.json');
    const record = await waitFor('the agreement record', () => {
      if (existsSync(recordFile)) return readFileSync(recordFile, 'utf8');
      wheelDown(host.window, ...GATE.text, 30);
      click(host.window, ...GATE.agree);
      return null;
    }, 60000, 1000);
    assert.match(record, /^\{"acceptedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","version":3\}$/);
    await waitFor('the gate to go', () => {
      const after = shot(host.window, join(ART, 'host-after-agree.png'));
      return after.mean(...BRAND) > gate.mean(...BRAND) + 0.03;
    }, 60000, 250);
    assert.deepEqual(await host.stop(), { code: 0, signal: null }, 'SIGTERM ends the host as a window close does');

    host = await startHost(home.dir);
    await bootedToInit(host);
    const uncovered = () => shot(host.window, join(ART, 'host-second-launch.png')).mean(...BRAND) > gate.mean(...BRAND) + 0.03;
    await waitFor('the page to paint', uncovered, 60000, 250);
    await sleep(1000);
    assert.ok(uncovered(), 'no gate on the second launch');
    assert.equal(host.logged(/\/api\/eula\/accept/), undefined);
  } finally {
    // A failed step must not leave the host running: the test process would wait for it.
    await host?.stop();
    home.remove();
  }
});

test('the store keeps its values across a restart of the host', async () => {
  const home = tempHome();
  let host;
  try {
    host = await startHost(home.dir);
    const put = await host.api('PUT', '/api/store?key=zelvoraLabLastFractalType.v1', 'julia');
    assert.equal(put.status, 200);
    assert.deepEqual(await put.json(), { ok: true });
    await host.stop();
    host = await startHost(home.dir);
    const get = await host.api('GET', '/api/store?key=zelvoraLabLastFractalType.v1');
    assert.deepEqual(await get.json(), { value: 'julia' });
  } finally {
    await host?.stop();
    home.remove();
  }
});

test('Disagree ends the host with exit code 0', async () => {
  const home = tempHome();
  try {
    const host = await startHost(home.dir);
    await bootedToInit(host);
    await gateShown(host);
    // A crowded machine may paint the gate before its buttons take clicks: press until the host ends.
    const ended = () => host.child.exitCode !== null || host.child.signalCode !== null;
    const outcome = await waitFor('the host to end on Disagree', () => {
      if (ended()) return host.exited;
      try {
        click(host.window, ...GATE.disagree);
      } catch {
        /* the window went between the check and the click */
      }
      return null;
    }, 60000, 2000).catch(async (e) => {
      await host.stop();
      throw e;
    });
    assert.deepEqual(outcome, { code: 0, signal: null });
    assert.equal(existsSync(join(home.dir, '.zelvora-lab', 'eula', 'accepted.json')), false);
  } finally {
    home.remove();
  }
});
