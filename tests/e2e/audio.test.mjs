// System audio inside the real host: a private sound server plays a tone into its default sink,
// the host captures the sink's monitor, and the hosted page shows it. The source, the slider's
// band and the render type are chosen by clicking the page's own controls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { ART, acceptAgreement, tempHome, shot, waitFor, sleep, xdo } from './support.mjs';
import { startDrivenHost, pageWaitFor, startPrivatePulse, startTonePlayer, ownDisplay } from './driver.mjs';

const RATE = 48000;
const TONE_HZ = 440;
const SLIDER = 'color:hueSpan';

/**
 * Runs in the page: the spectrum bars as the render canvas shows them. The baseline is the
 * canvas row crossed by the most lit runs (every bar, or its dot in silence, touches it); each
 * run is one bar, left to right, and its height is the lit pixels above the run's centre.
 */
function drawnBars() {
  const c = document.getElementById('stage');
  const { width: w, height: h } = c;
  const px = c.getContext('2d').getImageData(0, 0, w, h).data;
  const lit = (x, y) => { const i = 4 * (y * w + x); return px[i] + px[i + 1] + px[i + 2] > 150; };
  let best = { y: 0, runs: [] };
  for (let y = 0; y < h; y++) {
    const runs = [];
    for (let x = 0; x < w; x++) {
      if (!lit(x, y)) continue;
      const x0 = x;
      while (x < w && lit(x, y)) x++;
      runs.push((x0 + x - 1) >> 1);
    }
    if (runs.length > best.runs.length) best = { y, runs };
  }
  return best.runs.map((x) => {
    let y = best.y;
    while (y > 0 && lit(x, y - 1)) y--;
    return best.y - y;
  });
}


test('system audio: a slider bound to a band follows a tone, the spectrum scope shows its peak', async () => {
  mkdirSync(ART, { recursive: true });
  const home = tempHome();
  acceptAgreement(home.dir);
  // A screen of its own: the tier's other files never overlap its window.
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const player = startTonePlayer(pulse.server, { rate: RATE, hz: TONE_HZ });
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);

    // The source picker, as a user picks it.
    await host.click('#audiosource option[value="system"]');
    const first = await pageWaitFor(host, 'the first spectrum frame', async () => {
      const s = await import('/scripts/audio/audio-source.js');
      const { state } = await import('/scripts/core/state.js');
      return s.getActiveSource() === 'system' && state.audio.enabled && s.getSystemBins()
        ? { rate: s.getSystemSampleRate(), bins: s.getSystemBins().length } : null;
    }, 60000);
    assert.deepEqual(first, { rate: RATE, bins: 1025 });
    await waitFor('the host capture started by the page', () => host.logged(/start_system_audio invoked/));

    // The spectrum scope, chosen from the type list. Its redraw is cheap, so the animation loop
    // keeps a useful frame rate on the software renderer of a loaded machine.
    await host.click('.tab-btn[data-tab="visual"]');
    await host.click('#type option[value="scope-spectrum"]');
    await pageWaitFor(host, 'the spectrum scope', async () => (await import('/scripts/core/state.js')).state.type === 'scope-spectrum');
    // Silence: a row of round dots on the baseline, one per bar.
    const barsNow = () => host.exec(`return (${drawnBars})()`).catch(() => []);
    const silent = await waitFor('the silent spectrum', async () => {
      const b = await barsNow();
      return b.length === 96 ? b : null;
    }, 60000, 200);
    assert.ok(Math.max(...silent) < 12, `dots, not bars: ${silent}`);

    // The slider's band, through its 🔊 button and the band editor's range list.
    await host.click(`[data-ctrl="${SLIDER}"] .sl-audio`);
    await host.click('.audio-band-popover .abp-band option[value="snare"]');
    await host.click('.audio-band-popover .abp-foot button:last-child');
    const bound = await host.execAsync(async (id) => {
      const c = await import('/scripts/controls/controls.js');
      const { state } = await import('/scripts/core/state.js');
      const a = c.findAnimator(id);
      const range = document.querySelector(`[data-ctrl="${id}"] .sl-range`);
      // The latest frame's level, the value in the state and the widget's shown position.
      window.__zlTrace = { min: a.min, max: a.max };
      const watch = () => {
        const t = window.__zlTrace;
        t.level = a.lastLevel ?? 0;
        t.state = state.color.hueSpan;
        t.value = Number(range.value);
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
      return { mode: a.mode, band: a.audioBand && [a.audioBand.lo, a.audioBand.hi, a.audioBand.presetName], popover: !!document.querySelector('.audio-band-popover') };
    }, SLIDER);
    assert.deepEqual(bound, { mode: 'audio', band: [180, 500, 'snare'], popover: false });

    // Tone on, tone off, twice: the level rises with it and falls back in the silence, and the
    // slider's shown position goes with the level across its operating range.
    const trace = () => host.exec(() => window.__zlTrace);
    for (let round = 0; round < 2; round++) {
      player.tone = true;
      const on = await waitTrace(trace, `the level to rise with the tone (round ${round + 1})`, (t) => t.level > 0.5);
      assert.ok(on.value > on.min + 0.4 * (on.max - on.min), `slider moved up: ${JSON.stringify(on)}`);
      assert.ok(Math.abs(on.state - on.value) < 0.5, `the state follows the slider: ${JSON.stringify(on)}`);
      player.tone = false;
      const off = await waitTrace(trace, `the level to fall in silence (round ${round + 1})`, (t) => t.level < 0.02);
      assert.ok(off.value < off.min + 0.05 * (off.max - off.min) && off.state < on.state, `slider fell back: ${JSON.stringify(off)}`);
    }

    // The scope's spectrum has the tone's bin as its strongest. A loud tone saturates several
    // neighbouring bins at 255, and the frame of the switch-on click is broad: read the centre of
    // the run of strongest bins, once two readings a moment apart agree.
    player.tone = true;
    const readPeak = () => host.execAsync(async () => {
      const { state } = await import('/scripts/core/state.js');
      const a = await import('/scripts/audio/audio.js');
      const d = a.getAudioBinData();
      if (state.type !== 'scope-spectrum' || !d) return null;
      let best = 0;
      for (let i = 1; i < d.length; i++) if (d[i] > d[best]) best = i;
      let end = best;
      while (end + 1 < d.length && d[end + 1] === d[best]) end++;
      return d[best] > 200 ? { hz: (((best + end) / 2) * a.getAudioSampleRate()) / a.getAudioFftSize(), byte: d[best] } : null;
    }).catch(() => null);
    let last = null;
    const peak = await waitFor('a steady tone in the spectrum', async () => {
      const now = await readPeak();
      const steady = now && last && now.hz === last.hz ? now : null;
      last = now;
      if (!steady) await sleep(150);
      return steady;
    }, 60000, 10);
    assert.ok(Math.abs(peak.hz - TONE_HZ) < RATE / 2048, `spectrum peak at ${peak.hz} Hz`);
    // The drawn bars: once the switch-on click has passed, the tallest ones hold the tone's
    // bucket (96 log-spaced from 30 Hz to 20 kHz) and bars far from it stay low.
    const toneBar = Math.floor((96 * Math.log(TONE_HZ / 30)) / Math.log(20000 / 30));
    let drawn = [];
    const steady = (b) => {
      const top = Math.max(...b);
      return b.length === 96 && b[toneBar] > 100 && b[toneBar] >= 0.9 * top
        && Math.max(...b.slice(0, toneBar - 15), ...b.slice(toneBar + 15)) < 0.5 * top;
    };
    await waitFor('the tone in the drawn bars', async () => steady(drawn = await barsNow()), 60000, 200)
      .catch(() => assert.fail(`the drawn bars never showed the tone alone: ${drawn}`));
    shot(host.window(), join(ART, 'host-audio-spectrum.png'));

    // The oscilloscope reads the host's sample feed: the tone's samples arrive over it.
    await host.click('#type option[value="scope-oscilloscope"]');
    const pcm = await pageWaitFor(host, 'the tone in the sample feed', async () => {
      const p = await import('/scripts/audio/audio-pcm.js');
      // The trace's 1024 samples, its oldest ones included, come from the tone.
      const x = p.getMonoSamples(1024);
      const amp = x ? Math.max(...x.map(Math.abs)) : 0;
      return p.getMode() === 1 && amp > 0.3 && Math.max(...x.slice(0, 100).map(Math.abs)) > 0.3 ? { rate: p.getSampleRate(), amp: Math.round(amp * 10) / 10 } : null;
    }, 60000);
    // Both channels carry the tone at 0.5, so the mono mixdown does too.
    assert.deepEqual(pcm, { rate: RATE, amp: 0.5 });
    shot(host.window(), join(ART, 'host-audio-oscilloscope.png'));
  } finally {
    await host?.stop();
    await player.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

test('system audio: undo and redo leave the capture and the picker as they are, on or off', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const player = startTonePlayer(pulse.server, { rate: RATE, hz: TONE_HZ });
  let host;
  const running = async () => {
    const s = await import('/scripts/audio/audio-source.js');
    const { state } = await import('/scripts/core/state.js');
    return { source: s.getActiveSource(), enabled: state.audio.enabled, picker: document.getElementById('audiosource').value,
      frames: s.getSystemFrameCount() };
  };
  const starts = () => host.lines.filter((l) => /start_system_audio invoked/.test(`${l.msg} ${JSON.stringify(l.fields || {})}`)).length;
  const now = () => host.execAsync(running);
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    await host.click('#audiosource option[value="system"]');
    await pageWaitFor(host, 'system audio', `return (${running})().then((r) => r.source === 'system' && r.frames > 0)`);
    // Two undoable steps with audio on (the view reset key), then audio off by hand.
    const key = (init) => host.exec((i) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i })), init);
    await key({ key: '0' });
    await key({ key: '0' });
    await host.click('#audiosource option[value="off"]');
    await pageWaitFor(host, 'audio off', `return (${running})().then((r) => r.source === 'off' && !r.enabled)`);
    assert.equal(starts(), 1);
    // Ctrl+Z back to a step taken with system audio on, and Ctrl+Shift+Z forth: nothing starts.
    const off = { source: 'off', enabled: false, picker: 'off' };
    await key({ key: 'z', ctrlKey: true });
    assert.deepEqual({ ...(await now()), frames: undefined }, { ...off, frames: undefined }, 'after the undo');
    await key({ key: 'z', ctrlKey: true, shiftKey: true });
    assert.deepEqual({ ...(await now()), frames: undefined }, { ...off, frames: undefined }, 'after the redo');
    // The next start is the user's own: had a step started one, its line would come first.
    await host.click('#audiosource option[value="system"]');
    await pageWaitFor(host, 'system audio again', `return (${running})().then((r) => r.source === 'system' && r.frames > 0)`);
    assert.equal(starts(), 2, 'only the picker started the host capture');
    // With it running, a step back to a scene saved with audio off stops nothing.
    await key({ key: 'z', ctrlKey: true });
    await key({ key: 'z', ctrlKey: true });
    const on = await now();
    assert.deepEqual([on.source, on.enabled, on.picker], ['system', true, 'system']);
    const frames = on.frames;
    await pageWaitFor(host, 'frames still coming', `return (${running})().then((r) => r.frames > ${frames})`, 60000);
    assert.equal(starts(), 2);
  } finally {
    await host?.stop();
    await player.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

async function waitTrace(trace, what, cond, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const t = await trace();
    if (t && cond(t)) return t;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: last ${JSON.stringify(t)}`);
    await new Promise((r) => setTimeout(r, 30));
  }
}

test('system audio through undo and redo by the keyboard: the page says it runs and 🔊 keeps it; the editor\'s Off gives the 3D still its full buffer back', async () => {
  mkdirSync(ART, { recursive: true });
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const player = startTonePlayer(pulse.server, { rate: RATE, hz: TONE_HZ });
  let host;
  const audioNow = () => host.execAsync(async () => {
    const s = await import('/scripts/audio/audio-source.js');
    const { state } = await import('/scripts/core/state.js');
    const { getItem } = await import('/scripts/core/store.js');
    return { source: s.getActiveSource(), enabled: state.audio.enabled, picker: document.getElementById('audiosource').value,
      stored: getItem(s.SOURCE_KEY), micOpen: s.audioChainDiagnose().micConnected };
  });
  const SYSTEM = { source: 'system', enabled: true, picker: 'system', stored: 'system', micOpen: false };
  const starts = () => host.lines.filter((l) => /start_system_audio invoked/.test(`${l.msg} ${JSON.stringify(l.fields || {})}`)).length;
  // The 3D drawing buffer against the stage it is stretched over, and whether the loop runs.
  const stage = () => host.execAsync(async () => {
    const { renderer } = await (await import('/scripts/render/3d/render3d.js')).getThreeCtx();
    const gl = renderer.getContext();
    const main = document.querySelector('main').getBoundingClientRect();
    const ratio = renderer.getPixelRatio();
    return {
      buffer: [gl.drawingBufferWidth, gl.drawingBufferHeight], stage: [Math.floor(main.width * ratio), Math.floor(main.height * ratio)],
      looping: (await import('/scripts/core/scheduler.js')).isAnimLoopRunning(),
    };
  });
  const hueSpan = () => host.execAsync(async () => (await import('/scripts/core/state.js')).state.color.hueSpan);
  const setHueSpan = (v) => host.exec((v) => {
    const r = document.querySelector(`[data-ctrl="${'color:hueSpan'}"] input[type="range"]`);
    r.value = String(v);
    r.dispatchEvent(new Event('input', { bubbles: true }));
    r.dispatchEvent(new Event('change', { bubbles: true }));
    return Number(r.value);
  }, v);
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const win = await waitFor('the render window', () => host.window(), 60000, 100);
    await host.execAsync(async () => {
      const sel = document.getElementById('type');
      sel.value = 'mandelbulb';
      sel.dispatchEvent(new Event('change'));
      const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
      const ctx = await (await import('/scripts/render/3d/render3d.js')).getThreeCtx();
      const t0 = performance.now();
      while (ctx.currentMaterial !== TYPES_3D.mandelbulb.material && performance.now() - t0 < 60000) await new Promise((r) => setTimeout(r, 20));
    });
    await host.click('#audiosource option[value="system"]');
    await pageWaitFor(host, 'system audio', async () => (await import('/scripts/audio/audio-source.js')).getSystemFrameCount() > 0, 60000);
    player.tone = true;

    await host.click('.tab-btn[data-tab="visual"]');
    const start = await hueSpan();
    const one = await setHueSpan(0.1);
    const two = await setHueSpan(0.4);
    assert.notEqual(one, two);
    // The keys as the keyboard sends them to the window, where the Edit menu takes them.
    xdo('windowfocus', '--sync', win);
    for (const [keys, want] of [['ctrl+z', one], ['ctrl+z', start], ['ctrl+shift+z', one], ['ctrl+shift+z', two]]) {
      xdo('key', '--clearmodifiers', keys);
      await waitFor(`${keys} to reach ${want}`, async () => Math.abs((await hueSpan()) - want) < 1e-9, 60000, 50);
      await waitFor(`system audio shown after ${keys}`, async () => isDeepStrictEqual(await audioNow(), SYSTEM), 60000, 50)
        .catch(async () => assert.deepEqual(await audioNow(), SYSTEM, `after ${keys}`));
    }
    shot(win, join(ART, 'audio-after-undo-redo.png'));

    // 🔊 on a slider keeps the running capture and binds the slider to it: the still is redrawn
    // every frame, and the adaptive rule lowers the buffer on the software GL.
    await host.click('[data-ctrl="color:hueSpan"] .sl-audio');
    await pageWaitFor(host, 'the band editor', () => !!document.querySelector('.audio-band-popover'), 60000);
    assert.deepEqual(await audioNow(), SYSTEM, '🔊 keeps system audio');
    const low = await waitFor('the buffer lowered while the slider follows the sound', async () => {
      const s = await stage();
      return s.buffer[0] < s.stage[0] ? s : null;
    }, 120000, 100);
    shot(win, join(ART, 'audio-editor-lowered.png'));
    // The editor's Off: no slider animates, audio stays on for the meters, and the still gets
    // the scale the control shows.
    await host.exec(() => [...document.querySelectorAll('.audio-band-popover button')].find((b) => b.textContent === 'Off').click());
    const still = await waitFor('the still at the stage size', async () => {
      const s = await stage();
      return s.buffer[0] === s.stage[0] && s.buffer[1] === s.stage[1] ? s : null;
    }, 60000, 100).catch(async () => stage());
    shot(win, join(ART, 'audio-editor-off-still.png'));
    assert.deepEqual(still.buffer, still.stage, `lowered to ${low.buffer}; after Off ${JSON.stringify(still)}`);
    assert.equal(still.looping, true, 'the loop runs on for the meters');
    assert.deepEqual(await audioNow(), SYSTEM);
    assert.equal(starts(), 1, 'one host capture throughout');
  } finally {
    await host?.stop();
    await player.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

test('the only sound devices go while the studio runs: 🔊 answers in the editor, the picker stays Off, the page and its command queue run on, and the device list follows', async () => {
  mkdirSync(ART, { recursive: true });
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const pactl = (...args) => execFileSync('pactl', ['--server', pulse.server, ...args], { encoding: 'utf8' });
  let host;
  // Every look at the page has its own deadline: a page that stopped answers none.
  const answer = (what, fn, ms = 60000) => Promise.race([host.exec(fn),
    new Promise((_, no) => setTimeout(() => no(new Error(`the page did not answer: ${what}`)), ms))]);
  const devices = () => answer('the device list', () => [...document.getElementById('micdevice').options].map((o) => o.value));
  const editor = () => answer('the editor', () => ({
    open: !!document.querySelector('.audio-band-popover'), status: document.querySelector('.audio-band-popover .abp-status')?.textContent ?? null,
    picker: document.getElementById('audiosource').value,
  }));
  try {
    // A second input beside the default one, so that the list has a device to lose.
    pactl('load-module', 'module-remap-source', 'source_name=zl_mic2', 'master=zl_null.monitor');
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    await waitFor('both inputs in the device list', async () => {
      await host.execAsync(async () => (await import('/scripts/audio/audio.js')).refreshMicDevices());
      return (await devices()).filter((v) => v !== '').length >= 2;
    }, 60000, 200);

    // As an unplugged only device would: the sink and every input go.
    // Unloading by name unloads every instance of the module.
    for (const m of ['module-remap-source', 'module-null-sink']) pactl('unload-module', m);
    assert.doesNotMatch(pactl('list', 'short', 'sources'), /zl_/);
    await host.click('.tab-btn[data-tab="visual"]');
    await answer('the 🔊 click', () => {
      document.querySelector('[data-ctrl="color:hueSpan"] .sl-audio').click();
      return true;
    });
    const failed = await waitFor('the failure in the editor', async () => {
      const e = await editor();
      return e.status ? e : null;
    }, 60000, 200);
    assert.deepEqual(failed, { open: true, status: 'no microphone found', picker: 'off' });
    shot(await host.window(), join(ART, 'audio-device-gone.png'));
    assert.deepEqual(await devices(), [''], 'the list keeps no device that went');

    // A queued command still runs.
    const { port, token } = host.discovery();
    const r = await fetch(`http://127.0.0.1:${port}/api/state/tab`, {
      method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'camera' }),
    });
    assert.equal(r.status, 202);
    await waitFor('the queued tab', async () => (await answer('the active tab', () => document.querySelector('.tab-btn.active')?.dataset.tab)) === 'camera', 60000, 200);

    // The devices come back: the next 🔊 starts the microphone.
    pactl('load-module', 'module-null-sink', 'sink_name=zl_null', 'rate=48000', 'channels=2');
    pactl('load-module', 'module-remap-source', 'source_name=zl_mic', 'master=zl_null.monitor');
    pactl('set-default-source', 'zl_mic');
    await host.click('.tab-btn[data-tab="visual"]');
    await answer('closing the editor', () => {
      document.querySelector('.audio-band-popover .abp-foot button:last-child')?.click();
      return true;
    });
    await answer('the second 🔊 click', () => {
      document.querySelector('[data-ctrl="color:hueSpan"] .sl-audio').click();
      return true;
    });
    await waitFor('the microphone', async () => (await editor()).picker === 'mic', 60000, 200);
    assert.equal((await editor()).status, '');
  } finally {
    await host?.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});
