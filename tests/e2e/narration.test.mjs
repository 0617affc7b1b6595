// Narration inside the real host: the info card's speaker buttons play the built clips from the
// page server (byte ranges, 206 replies) into a private sound server, whose sink monitor this
// test records. A press plays speech, a second press silences it, and a clip left to play ends
// on its own with the length the clips' data module gives it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ART, acceptAgreement, repoRoot, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost, startPrivatePulse } from './driver.mjs';

const DIR = join(repoRoot, 'vendor/audio/fractal_info');
const RATE = 48000;
const WINDOW = RATE / 50; // 20 ms
const SPEECH_DB = -40;
const SILENT_DB = -60;

mkdirSync(ART, { recursive: true });
const screen = await ownDisplay();
after(() => screen.stop());

const dbfs = (sumSquares, n) => (sumSquares > 0 ? 10 * Math.log10(sumSquares / n / 32768 ** 2) : -Infinity);

/**
 * Records the sink's monitor (mono 16-bit at 48 kHz) and keeps the level of every 20 ms window
 * with the time it arrived here. Silence is played into the sink all along, so it never idles
 * and the monitor delivers blocks at once. `stop()` ends both programs by their pids.
 */
function listen(server) {
  const windows = [];
  const zero = openSync('/dev/zero', 'r');
  const silence = spawn('pacat', ['--server', server, '--playback', '--raw', '--format=s16le', `--rate=${RATE}`,
    '--channels=1', '--latency-msec=20'], { stdio: [zero, 'ignore', 'ignore'] });
  closeSync(zero);
  const rec = spawn('parec', ['--server', server, '-d', 'zl_null.monitor', '--raw', '--format=s16le', `--rate=${RATE}`,
    '--channels=1', '--latency-msec=10'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let carry = Buffer.alloc(0);
  rec.stdout.on('data', (d) => {
    carry = Buffer.concat([carry, d]);
    const now = performance.now();
    while (carry.length >= 2 * WINDOW) {
      let sum = 0;
      for (let i = 0; i < WINDOW; i++) sum += carry.readInt16LE(2 * i) ** 2;
      windows.push({ t: now, db: dbfs(sum, WINDOW) });
      carry = carry.subarray(2 * WINDOW);
    }
  });
  const ended = [silence, rec].map((c) => new Promise((r) => c.on('exit', r)));
  return {
    windows,
    since: (t) => windows.filter((w) => w.t >= t),
    async stop() {
      for (const c of [silence, rec]) if (c.exitCode === null && c.signalCode === null) process.kill(c.pid, 'SIGTERM');
      await Promise.all(ended);
    },
  };
}

test('a speaker press plays its clip from the page server; a second press silences it; a clip plays to its end', async () => {
  const { MATH_AUDIO } = await import(pathToFileURL(join(DIR, 'manifest.js')).href);
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  const ear = listen(pulse.server);
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const type = await host.exec(async () => (await import('/scripts/core/state.js')).state.type);
    const entry = MATH_AUDIO[type];
    assert.ok(entry, `the start-up type ${type} has narration`);

    // Every element that starts playing is kept with the times of its events.
    await host.exec(() => {
      const log = (window.__narr = { el: null, events: [] });
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (...args) {
        if (log.el !== this) {
          log.el = this;
          for (const ev of ['playing', 'ended', 'error', 'pause']) this.addEventListener(ev, () => log.events.push({ ev, t: performance.now() }));
        }
        return play.apply(this, args);
      };
    });
    const media = () => host.exec(() => {
      const { el, events } = window.__narr;
      return el && { src: el.currentSrc, duration: el.duration, time: el.currentTime, paused: el.paused, events: events.map((e) => e.ev) };
    });
    const marks = () => host.exec(() => [...document.querySelectorAll('.mi-speaker.playing')].map((b) => b.dataset.section));

    // Math Mode on, then the card through the tile's own button.
    await host.exec(async () => (await import('/scripts/math/math-mode.js')).enable(true));
    await host.click('#math-mode-panel .mm-info-btn');
    await pageWaitFor(host, 'the card with its speakers', () => {
      const c = document.getElementById('math-info-card');
      return !c.hidden && [...c.querySelectorAll('.mi-speaker')].filter((b) => !b.hidden).length === 4;
    }, 60000);

    // The clip's bytes as the element fetches them: ranges answered with 206.
    const clipUrl = (section) => `http://127.0.0.1:${host.discovery().port}/vendor/audio/fractal_info/${entry.sections[section].file}`;
    const bytes = readFileSync(join(DIR, entry.sections.main.file));
    const r = await fetch(clipUrl('main'), { headers: { Range: 'bytes=100-4195' } });
    assert.equal(r.status, 206);
    assert.equal(r.headers.get('content-type'), 'audio/ogg');
    assert.equal(r.headers.get('content-range'), `bytes 100-4195/${bytes.length}`);
    assert.ok(Buffer.from(await r.arrayBuffer()).equals(bytes.subarray(100, 4196)), 'the range holds the file\'s bytes');

    // Press: speech reaches the sink.
    const pressed = performance.now();
    await host.click('.mi-speaker[data-section="main"]');
    const loud = await waitFor('speech on the sink monitor', () => ear.since(pressed).find((w) => w.db > SPEECH_DB), 60000, 20);
    const m = await media();
    assert.equal(m.src, clipUrl('main'));
    assert.ok(m.events.includes('playing'), `events: ${m.events}`);
    assert.deepEqual(await marks(), ['main']);
    const peak = Math.max(...ear.since(loud.t).map((w) => w.db));

    // Second press, well into the clip, which has over a minute left: the sound ends, and it
    // stays ended. The stop counts from the moment the page has paused the element (a crowded
    // machine may take most of a second to deliver the click), and the sink is heard from a
    // margin after it (what the sound server and the recorder still held), for a whole second of
    // its sound. How soon the sound ends is printed.
    assert.ok(entry.sections.main.duration_s > 20, `the main clip runs ${entry.sections.main.duration_s} s`);
    await pageWaitFor(host, 'the clip 2 s in', () => window.__narr.el.currentTime > 2, 60000, 50).catch(async (e) => {
      // Say where the element stood and whether the sink still heard it, so that a stall can be
      // told from a pause or an error.
      const state = await host.exec(() => {
        const { el, events } = window.__narr;
        const buffered = [...Array(el.buffered.length).keys()].map((i) => [el.buffered.start(i), el.buffered.end(i)]);
        return { time: el.currentTime, paused: el.paused, readyState: el.readyState, networkState: el.networkState,
          error: el.error?.code ?? null, buffered, events: events.map((x) => x.ev) };
      }).catch((err) => String(err));
      const recent = ear.windows.slice(-250);
      const loudest = recent.length ? Math.max(...recent.map((w) => w.db)).toFixed(1) : '-';
      throw new Error(`${e.message}: element ${JSON.stringify(state)}; loudest of the sink's last ${recent.length} windows ${loudest} dBFS`);
    });
    shot(host.window(), join(ART, 'narration-playing.png'));
    const pressedStop = performance.now();
    await host.click('.mi-speaker[data-section="main"]');
    // The stop pauses the element and empties it (which drops its queued "pause" event).
    await pageWaitFor(host, 'the clip stopped', () => window.__narr.el.paused || !window.__narr.el.currentSrc, 60000, 20);
    const stopped = performance.now();
    const MARGIN_MS = 1500;
    const SECOND = 50; // 20 ms windows
    await waitFor('a second of sound after the stop', () => ear.since(stopped + MARGIN_MS).length >= SECOND, 60000, 20);
    const heard = ear.since(stopped + MARGIN_MS).slice(0, SECOND);
    const quietFrom = ear.since(pressedStop).find((w, i, a) => a.slice(i).every((x) => x.db < SILENT_DB));
    assert.ok(heard.every((w) => w.db < SILENT_DB),
      `silent from ${MARGIN_MS} ms after the page paused the clip (silent ${quietFrom ? (quietFrom.t - pressedStop).toFixed(0) : '?'} ms `
      + `after the press, which took ${(stopped - pressedStop).toFixed(0)} ms to pause it; loudest ${Math.max(...heard.map((w) => w.db)).toFixed(1)} dBFS)`);
    assert.deepEqual(await marks(), []);

    // The fact, left to play: it ends by itself, at the length the data module lists.
    const listed = entry.sections.fact.duration_s;
    await host.click('.mi-speaker[data-section="fact"]');
    await waitFor('the fact clip to end', async () => (await media())?.events.includes('ended')
      && (await media()).src === clipUrl('fact'), (listed + 30) * 1000, 200);
    const end = await host.exec(() => {
      const { el, events } = window.__narr;
      const last = (ev) => events.filter((e) => e.ev === ev).at(-1)?.t;
      return { duration: el.duration, time: el.currentTime, played: (last('ended') - last('playing')) / 1000 };
    });
    assert.ok(Math.abs(end.duration - listed) <= 0.1, `element duration ${end.duration} s, listed ${listed} s`);
    assert.ok(Math.abs(end.time - listed) <= 0.1, `ended at ${end.time} s, listed ${listed} s`);
    assert.deepEqual(await marks(), []);
    assert.equal(await host.exec(async () => (await import('/scripts/math/math-audio.js')).current()), null);
    console.log(`narration: ${type} main heard at ${(loud.t - pressed).toFixed(0)} ms, peak ${peak.toFixed(1)} dBFS; `
      + `silent ${quietFrom ? (quietFrom.t - pressedStop).toFixed(0) : '?'} ms after the stop press; fact listed ${listed} s, `
      + `element ${end.duration.toFixed(3)} s, played ${end.played.toFixed(2)} s`);
  } finally {
    await host?.stop();
    await ear.stop();
    await pulse.stop();
    home.remove();
  }
});
