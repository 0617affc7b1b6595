import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, dismissAgreementGate, useBrowser } from './support/browser.mjs';

const env = useBrowser(['--autoplay-policy=no-user-gesture-required']);
// The click spacing of the system-path runs whose checks need a click's frames and paint inside
// that click's window (a window is one spacing long): a crowded machine can take a second for
// the few animation frames such a check waits through.
const WIDE_MS = 3000;

// A stand-in for the shell's page object: records commands and keeps every byte channel the
// page creates, so the test can send frames down it as the host's analyser would.
function fakeHostScript() {
  window.__hostCalls = [];
  window.__channels = [];
  class Channel {
    constructor() {
      this.id = `c${window.__channels.length + 1}`;
      this.onmessage = null;
      window.__channels.push(this);
    }
    toJSON() {
      return { __zelvChannel: this.id };
    }
  }
  window.__ZELV_HOST__ = {
    core: {
      Channel,
      invoke: async (cmd, args) => {
        window.__hostCalls.push([cmd, args ? JSON.parse(JSON.stringify(args)) : null]);
        if (cmd === 'get_api_token') return 'c'.repeat(64);
        // A test may answer the start itself (late, with a start time).
        if (cmd === 'start_calibration_impulse' && window.__startAnswer) return window.__startAnswer(args);
        return null;
      },
    },
    event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
  };
}

async function openPage(path, { host = false } = {}) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  if (host) await page.addInitScript(fakeHostScript);
  await page.goto(`${env.url}${path}`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
  await dismissAgreementGate(page);
  return { page, problems };
}

// In the page: helpers that build BNS frames and wait on the page clock by animation frames.
const PAGE_HELPERS = () => {
  window.__bns = (magic, level, length) => {
    const bins = 1025;
    const u8 = new Uint8Array(length ?? 20 + 16 + bins);
    const dv = new DataView(u8.buffer);
    for (let i = 0; i < 4; i++) u8[i] = magic.charCodeAt(i);
    if (u8.length >= 20) {
      dv.setUint32(4, 48000, true);
      dv.setUint32(8, bins, true);
      dv.setUint32(16, 4, true);
    }
    for (let k = 34; k < 51 && 36 + k < u8.length; k++) u8[36 + k] = Math.round(level * 255);
    return u8.buffer;
  };
  window.__until = (t) => new Promise((resolve) => {
    const step = () => (performance.now() >= t ? resolve() : requestAnimationFrame(step));
    step();
  });
  window.__frames = (n) => new Promise((resolve) => {
    const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
    step();
  });
  window.__centre = () => {
    const c = document.getElementById('stage');
    return c.getContext('2d').getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data[0];
  };
};

test('overlay: a 3-click mic-path run ends with numbers; a start with too many clicks is refused', async () => {
  const { page, problems } = await openPage('/index.html?calibration');
  await page.locator('#calibration-overlay').waitFor();
  assert.equal(await page.locator('#cal-status').textContent(), 'Ready. Make sure the 2D canvas is active.');
  assert.equal(await page.locator('#cal-stop').isDisabled(), true);
  await page.fill('#cal-n', '3');
  await page.fill('#cal-interval', '300');
  // A 3-click run lasts about 2 s, which a crowded machine can spend between two reads: every
  // status the card shows is kept with the buttons' states at that moment.
  await page.evaluate(() => {
    const status = document.getElementById('cal-status');
    const look = () => [status.textContent, document.getElementById('cal-start').disabled, document.getElementById('cal-stop').disabled];
    window.__calStates = [look()];
    new MutationObserver(() => window.__calStates.push(look())).observe(status, { subtree: true, childList: true, characterData: true });
  });
  await page.click('#cal-start');
  await page.waitForFunction(() => document.getElementById('cal-status').textContent.startsWith('Complete.'), null, { timeout: 60000 });
  const states = await page.evaluate(() => window.__calStates);
  assert.deepEqual(states.find(([text]) => text === 'Running…'), ['Running…', true, false], JSON.stringify(states));
  const status = await page.locator('#cal-status').textContent();
  assert.match(status, /^Complete\. p50=\d+\.\dms p95=\d+\.\dms \(n=[1-3], drops=[0-2]\)$/);
  assert.equal(await page.locator('#cal-start').isDisabled(), false);
  await page.screenshot({ path: join(ART, 'calibration-overlay.png') });

  // A second overlay never appears; the shortcut is harmless once it is there.
  await page.keyboard.press('Control+Shift+B');
  assert.equal(await page.locator('#calibration-overlay').count(), 1);

  const refused = await page.evaluate(async () => {
    const { startCalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    try {
      await startCalibrationRun(document.getElementById('stage'), { nClicks: 4000000000 });
      return 'started';
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(refused, 'count must be in 1..=500, got 4000000000');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the shortcut opens the overlay on a page that did not ask for it', async () => {
  const { page } = await openPage('/index.html');
  assert.equal(await page.locator('#calibration-overlay').count(), 0);
  await page.keyboard.press('Control+Shift+B');
  await page.locator('#calibration-overlay').waitFor();
  const box = await page.locator('#calibration-overlay').boundingBox();
  const width = await page.evaluate(() => window.innerWidth);
  assert.ok(box.width >= 240 && Math.abs(width - (box.x + box.width) - 12) <= 1 && Math.abs(box.y - 12) <= 1, JSON.stringify(box));
  await page.close();
});

test('beside the Math Mode tile the card stands apart from it and the full-screen button; a disabled button looks disabled', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => localStorage.setItem('zelvoraMathMode.v1', '1'));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
  await dismissAgreementGate(page);
  await page.waitForFunction(() => document.querySelector('#math-mode-panel .katex'), null, { timeout: 60000 });
  await page.keyboard.press('Control+Shift+B');
  await page.locator('#calibration-overlay').waitFor();
  const look = () => page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const card = box('calibration-overlay');
    const op = (id) => getComputedStyle(document.getElementById(id)).opacity;
    return {
      tile: apart(card, box('math-mode-panel')), button: apart(card, box('fullscreen-btn')),
      inside: card.left >= 0, start: op('cal-start'), stop: op('cal-stop'),
    };
  });
  assert.deepEqual(await look(), { tile: true, button: true, inside: true, start: '1', stop: '0.4' });
  await page.screenshot({ path: join(ART, 'calibration-beside-math-mode.png') });
  // With the tile hidden the card takes the corner again.
  await page.evaluate(async () => (await import('/scripts/math/math-mode.js')).enable(false));
  const box = await page.locator('#calibration-overlay').boundingBox();
  assert.ok(Math.abs(1400 - (box.x + box.width) - 12) <= 1 && Math.abs(box.y - 12) <= 1, JSON.stringify(box));
  await page.close();
});

test('system path with a fake host: bad frames change nothing, a dim detection is a drop', async () => {
  const { page, problems } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async (WIDE_MS) => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: WIDE_MS });
    let report = null;
    run._onComplete = (r) => { report = r; };
    await run.start(document.getElementById('stage'));
    const ch = window.__channels.at(-1);
    const [e0, e1] = run.events;
    await window.__until(e0.t_scheduled);
    ch.onmessage(window.__bns('BNS2', 1, 19));
    ch.onmessage(window.__bns('XNS2', 1));
    ch.onmessage(window.__bns('BNS2', 1, 20 + 16 + 40)); // bins cut short
    await window.__frames(3);
    const untouched = { level: run.level, detected: e0.t_detected, pixel: e0.t_pixel, centre: window.__centre() };
    // 39/255 reaches the 0.15 level but paints a grey of 39, under the pixel threshold of 40.
    ch.onmessage(window.__bns('BNS2', 39 / 255));
    const dim = { level: run.level, detected: e0.t_detected !== null };
    await window.__frames(5);
    dim.centre = window.__centre();
    dim.pixel = e0.t_pixel;
    await window.__until(e1.t_scheduled);
    ch.onmessage(window.__bns('BNS2', 1));
    await window.__until(run.t_runEnd + 50);
    // The run ends on the first frame past its end, then stops the generator and saves its
    // summary before it reports: on a crowded machine that takes a few frames more.
    const end = performance.now() + 60000;
    while (!report && performance.now() < end) await window.__frames(1);
    return { untouched, dim, report, events: run.events, calls: window.__hostCalls.filter(([c]) => c.endsWith('_calibration_impulse')) };
  }, WIDE_MS);
  assert.deepEqual(out.untouched, { level: 0, detected: null, pixel: null, centre: 0 });
  assert.ok(Math.abs(out.dim.level - 39 / 255) < 1e-9 && out.dim.detected, JSON.stringify(out.dim));
  assert.equal(out.dim.centre, 39);
  assert.equal(out.dim.pixel, null);
  assert.equal(out.report.n, 2);
  assert.equal(out.report.drops, 1);
  assert.equal(out.report.total_latency_ms.n, 1);
  assert.ok(out.events[1].t_pixel >= out.events[1].t_detected);
  assert.deepEqual(out.calls.map(([c]) => c), ['start_calibration_impulse', 'stop_calibration_impulse']);
  assert.deepEqual(out.calls[0][1], { onAudio: { __zelvChannel: 'c1' }, intervalMs: WIDE_MS, count: 2, frequencyHz: 1000, burstDurMs: 5 });
  assert.deepEqual(problems, []);
  await page.close();
});

// A crowded machine's ticks come further apart than a click stays in the host's analyser: the
// click's frame and the quiet frame after it both arrive before the next tick.
test('system path: a click that came and went between two ticks is painted by the next one', async () => {
  const { page, problems } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async (WIDE_MS) => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 1, intervalMs: WIDE_MS });
    let report = null;
    run._onComplete = (r) => { report = r; };
    await run.start(document.getElementById('stage'));
    const ch = window.__channels.at(-1);
    const [e0] = run.events;
    await window.__until(e0.t_scheduled);
    ch.onmessage(window.__bns('BNS2', 1));
    ch.onmessage(window.__bns('BNS2', 0));
    await window.__frames(3);
    const after = { level: run.level, centre: window.__centre(), detected: e0.t_detected, pixel: e0.t_pixel };
    const end = performance.now() + 60000;
    while (!report && performance.now() < end) await window.__frames(1);
    return { after, report };
  }, WIDE_MS);
  const { after, report } = out;
  assert.ok(after.detected !== null && after.pixel !== null && after.pixel >= after.detected, JSON.stringify(after));
  // The peak is painted once: the ticks after it show the level the frames left.
  assert.equal(after.level, 0);
  assert.equal(after.centre, 0);
  assert.equal(report.drops, 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('system path: abort sends one stop and no report; an abort in the lead-in starts no generator', async () => {
  const { page } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async () => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const canvas = document.getElementById('stage');
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: 200 });
    let completed = false;
    run._onComplete = () => { completed = true; };
    await run.start(canvas);
    run.abort();
    run.abort();
    await window.__until(run.t_runEnd + 100);
    const early = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: 200 });
    const starting = early.start(canvas);
    early.abort();
    await starting;
    return { completed, calls: window.__hostCalls.map(([c]) => c).filter((c) => c.endsWith('_calibration_impulse')) };
  });
  assert.equal(out.completed, false);
  assert.deepEqual(out.calls, ['start_calibration_impulse', 'stop_calibration_impulse', 'stop_calibration_impulse']);
  await page.close();
});

// The first fills and read-backs of the canvas hold the page thread far longer than the later
// ones: the lead-in pays for them, so the generator (and click 0) starts on a run already
// ticking steadily.
test('system path: the run has drawn its first ticks before it starts the generator', async () => {
  const { page } = await openPage('/index.html', { host: true });
  const out = await page.evaluate(async () => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 1, intervalMs: 200 });
    let ticks = 0;
    const tick = run._tick;
    run._tick = function () {
      ticks += 1;
      return tick.call(this);
    };
    let atStart = null;
    window.__startAnswer = () => {
      atStart = ticks;
      return null;
    };
    const done = new Promise((resolve) => { run._onComplete = resolve; });
    await run.start(document.getElementById('stage'));
    await done;
    window.__startAnswer = null;
    return { atStart };
  });
  assert.ok(out.atStart >= 3, `ticks of the run before the generator's start: ${out.atStart}`);
  await page.close();
});

// A generator that starts its train well after the page's lead-in, as a crowded host does.
// The page sends the start, the host answers later with the train's start on the wall clock.
test('system path: clicks are dated from the generator\'s start; frames and paint before its answer count', async () => {
  const { page, problems } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async (WIDE_MS) => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    let answer;
    let sentAt = null;
    window.__startAnswer = () => {
      sentAt = performance.now();
      return new Promise((resolve) => { answer = resolve; });
    };
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: WIDE_MS });
    let report = null;
    run._onComplete = (r) => { report = r; };
    const starting = run.start(document.getElementById('stage'));
    while (sentAt === null) await window.__frames(1);
    // The train starts 150 ms after the start was sent; its first click shows 30 ms later.
    const genStartPerf = sentAt + 150;
    const startedAtMs = genStartPerf + (Date.now() - performance.now());
    await window.__until(genStartPerf + 30);
    const ch = window.__channels.at(-1);
    const sentHitAt = performance.now();
    ch.onmessage(window.__bns('BNS2', 1));
    const hitAt = performance.now();
    await window.__frames(3);
    ch.onmessage(window.__bns('BNS2', 0));
    await window.__frames(2);
    const answeredAt = performance.now();
    answer({ startedAtMs });
    await starting;
    const [e0, e1] = run.events;
    const dated = { ...e0 };
    await window.__until(e1.t_scheduled + 20);
    ch.onmessage(window.__bns('BNS2', 1));
    const end = performance.now() + 60000;
    while (!report && performance.now() < end) await window.__frames(1);
    return { genStartPerf, sentHitAt, hitAt, answeredAt, dated, e1, report };
  }, WIDE_MS);
  const { genStartPerf, sentHitAt, hitAt, answeredAt, dated, e1, report } = out;
  assert.ok(Math.abs(dated.t_scheduled - genStartPerf) < 3, `click 0 at ${dated.t_scheduled}, the train started at ${genStartPerf}`);
  assert.ok(Math.abs(e1.t_scheduled - dated.t_scheduled - WIDE_MS) < 1e-6);
  // The run stamps the frame with its own reading of the clock while it handles the frame: between
  // the test's readings around the hand-over, however long the handling took on a busy machine.
  assert.ok(dated.t_detected !== null && dated.t_detected >= sentHitAt && dated.t_detected <= hitAt,
    `the frame that came before the answer detects click 0: ${dated.t_detected}, handed over from ${sentHitAt} to ${hitAt}`);
  assert.ok(dated.t_pixel !== null && dated.t_pixel >= hitAt && dated.t_pixel < answeredAt, JSON.stringify({ dated, answeredAt }));
  // The latency is the frame's (sent that long after the train's start), not the host's delay.
  const latency = dated.t_detected - dated.t_scheduled;
  assert.ok(latency >= sentHitAt - genStartPerf - 3 && latency <= hitAt - genStartPerf + 3 && dated.t_detected < answeredAt,
    JSON.stringify({ dated, sentHitAt, hitAt, genStartPerf, answeredAt }));
  assert.equal(report.n, 2);
  assert.equal(report.drops, 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an abort while the start is on its way stops the generator once the start answered', async () => {
  const { page } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async () => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const canvas = document.getElementById('stage');
    let answer;
    window.__startAnswer = () => new Promise((resolve) => { answer = resolve; });
    const names = () => window.__hostCalls.map(([c]) => c).filter((c) => c.endsWith('_calibration_impulse'));
    const run = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: 200 });
    let completed = false;
    run._onComplete = () => { completed = true; };
    const starting = run.start(canvas);
    while (!answer) await window.__frames(1);
    run.abort();
    const whileStarting = names();
    answer({ startedAtMs: Date.now() });
    await starting;
    return { whileStarting, afterAnswer: names(), completed };
  });
  assert.deepEqual(out.whileStarting, ['start_calibration_impulse'], 'no stop before the start is answered');
  assert.deepEqual(out.afterAnswer, ['start_calibration_impulse', 'stop_calibration_impulse']);
  assert.equal(out.completed, false);
  await page.close();
});

test('a run aborted before its start makes no audio context and starts no generator', async () => {
  const { page } = await openPage('/index.html', { host: true });
  await page.evaluate(PAGE_HELPERS);
  const out = await page.evaluate(async () => {
    const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
    const canvas = document.getElementById('stage');
    const made = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(...a) {
        super(...a);
        made.push(this);
      }
    };
    const mic = new CalibrationRun({ nClicks: 2, intervalMs: 200 });
    mic.abort();
    await mic.start(canvas);
    const open = made.filter((c) => c.state !== 'closed').length;
    window.AudioContext = Real;
    const sys = new CalibrationRun({ mode: 'system-path', nClicks: 2, intervalMs: 200 });
    sys.abort();
    await sys.start(canvas);
    const calls = window.__hostCalls.map(([c]) => c).filter((c) => c.endsWith('_calibration_impulse'));
    return { made: made.length, open, micEvents: mic.events.length, calls };
  });
  assert.deepEqual(out, { made: 0, open: 0, micEvents: 0, calls: ['stop_calibration_impulse'] });
  await page.close();
});
