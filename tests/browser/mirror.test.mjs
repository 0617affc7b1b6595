// The detached control panel: two pages of the studio, the render window and the panel, joined
// by a relay that plays the host's part (window-addressed events, the panel window's commands).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';
import { continueHeavyRecordings } from './support/recording.mjs';
import { THROTTLE_MS } from '../../scripts/scene/window-sync.js';

const env = useBrowser();

function fakeHostScript(label) {
  const listeners = new Map();
  // An event sent as JSON text reaches its listeners parsed and with the text, as the host's does.
  window.__relayDeliver = (event, payload, text) => {
    for (const fn of [...(listeners.get(event) || [])]) fn(typeof text === 'string' ? { event, payload, text } : { event, payload });
  };
  // The window member: the panel's inner size, 320 × 920 as the host opens it.
  const size = { width: 320, height: 920 };
  window.__sizes = [];
  window.__ZELV_HOST__ = {
    window: {
      innerSize: async () => ({ ...size }),
      setInnerSize: async (width, height) => {
        Object.assign(size, { width, height });
        window.__sizes.push([width, height]);
      },
    },
    core: { invoke: async (cmd) => (cmd === 'get_api_token' ? 'e'.repeat(64) : window.__relayInvoke(label, cmd)) },
    event: {
      listen: async (event, fn) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(fn);
        return () => listeners.get(event).delete(fn);
      },
      emit: async () => {},
      emitTo: async (to, event, payload) => window.__relayEmit(label, to, event, payload === undefined ? null : payload),
      emitToJson: async (to, event, text) => window.__relayEmit(label, to, event, JSON.parse(text), text),
    },
  };
}

async function until(probe, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Opens the render window, announces the panel, opens the panel; every relayed event is logged. */
async function openPair() {
  const pages = {};
  const log = [];
  const store = {};
  const files = []; // {from, path, bytes} of every file written through the files interface
  const deliver = async (to, event, payload, text = null) => {
    const p = pages[to];
    if (p && !p.isClosed()) await p.evaluate(([e, pl, t]) => window.__relayDeliver(e, pl, t), [event, payload, text]).catch(() => {});
  };
  const open = async (label, query) => {
    const page = await env.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.exposeFunction('__relayEmit', async (from, to, event, payload, text) => {
      log.push({ from, to, event, payload, at: Date.now() });
      await deliver(to, event, payload, text);
    });
    await page.exposeFunction('__relayInvoke', async (from, cmd) => {
      log.push({ from, cmd });
      if (cmd === 'close_controls_window' && pages.controls) {
        await pages.controls.close();
        delete pages.controls;
        await deliver('main', 'controls:closed', null);
      }
      return null;
    });
    await page.addInitScript(fakeHostScript, label);
    await page.route('**/api/**', (route) => {
      const url = new URL(route.request().url());
      const json = (body) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body });
      if (url.pathname === '/api/store') {
        const key = url.searchParams.get('key');
        if (route.request().method() === 'PUT') {
          store[key] = route.request().postData() ?? '';
          log.push({ from: label, put: key });
          return json('{"ok":true}');
        }
        return json(JSON.stringify({ value: store[key] ?? null }));
      }
      if (url.pathname === '/api/state/crash-recovery') return json(route.request().method() === 'GET' ? 'null' : '{"ok":true}');
      // The save panel answers with a path under a folder of its own; the write is kept.
      if (url.pathname === '/api/dialog/save') {
        return route.fulfill({ status: 200, contentType: 'text/plain', body: `/exports/${url.searchParams.get('suggested')}` });
      }
      if (url.pathname === '/api/file' && route.request().method() === 'PUT') {
        const bytes = route.request().postDataBuffer() ?? Buffer.alloc(0);
        files.push({ from: label, path: url.searchParams.get('path'), bytes });
        return route.fulfill({ status: 200, contentType: 'text/plain', body: String(bytes.length) });
      }
      return route.fulfill({ status: 404, body: 'no route' });
    });
    pages[label] = page;
    await page.addInitScript(continueHeavyRecordings);
    await page.goto(`${env.url}/index.html${query}`);
    await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
    return { page, problems };
  };
  const main = await open('main', '');
  await deliver('main', 'controls:opened', null);
  const panel = await open('controls', '?window=controls');
  return { main, panel, log, pages, store, files };
}

const read = (page, fn, arg) => page.evaluate(fn, arg);
const hueSpan = (page) => read(page, async () => (await import('/scripts/core/state.js')).state.color.hueSpan);

test('handshake, a panel drag reaching the render window, and a render undo reaching the panel', async () => {
  const { main, panel, log } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'audio:state'), 'the handshake answer');
  const fromPanel = log.filter((m) => m.from === 'controls' && m.event).map((m) => m.event);
  assert.equal(fromPanel[0], 'controls:ready', 'the panel says it is ready before it sends anything else');
  const ready = log.findIndex((m) => m.event === 'controls:ready');
  const after = log.slice(ready).filter((m) => m.from === 'main' && m.event).map((m) => m.event);
  assert.deepEqual(after.slice(0, 2), ['sync:state', 'audio:state']);
  assert.equal(await read(main.page, () => document.body.classList.contains('detached')), true);
  assert.equal(await read(panel.page, () => document.getElementById('detach-btn').title), 'Reattach the control panel to the main window');

  // A drag of 40 input events, then the release.
  const pushesBefore = log.filter((m) => m.from === 'controls' && m.event === 'sync:state').length;
  const dragStart = Date.now();
  await read(panel.page, async () => {
    const { animators } = await import('/scripts/controls/controls.js');
    const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
    for (let i = 0; i <= 40; i++) {
      a.range.value = String(a.min + ((a.max - a.min) * i) / 80);
      a.range.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 8));
    }
    a.range.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const final = await hueSpan(panel.page);
  await until(async () => Math.abs((await hueSpan(main.page)) - final) < 1e-9, 'the final value in the render window');
  const pushes = log.filter((m) => m.from === 'controls' && m.event === 'sync:state').length - pushesBefore;
  // One push per throttle window that the drag took (longer on a busy machine) and the trailing one
  // at the release, and never one per input event.
  const windows = Math.ceil((Date.now() - dragStart) / THROTTLE_MS) + 2;
  assert.ok(pushes >= 2 && pushes <= Math.min(windows, 40), `throttled panel pushes: ${pushes} (at most ${Math.min(windows, 40)})`);
  await until(() => log.some((m) => m.event === 'sync:pushed'), 'the panel edit recorded in the render history');

  // Undo in the render window takes the panel back too.
  const before = await read(main.page, async () => {
    const u = await import('/scripts/scene/undo.js');
    return u.getStackDepth();
  });
  assert.ok(before >= 2, 'the panel edit is in the render window history');
  await read(main.page, async () => (await import('/scripts/scene/undo.js')).undo());
  const undone = await hueSpan(main.page);
  assert.notEqual(undone, final);
  await until(async () => Math.abs((await hueSpan(panel.page)) - undone) < 1e-9, 'the undone value in the panel');

  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
  await panel.page.close();
});

test('mute, solo, inverse and range set in the panel take effect; reattach brings the sidebar back once', async () => {
  const { main, panel, log } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'audio:state'), 'the handshake answer');
  await read(panel.page, async () => {
    const { animators } = await import('/scripts/controls/controls.js');
    const { pushSnapshot } = await import('/scripts/scene/undo.js');
    const find = (k) => animators.find((x) => x.group === 'color' && x.key === k);
    find('sat').muted = true;
    find('light').soloed = true;
    find('light').inverse = true;
    find('hueStart').applyRange(0.2, 0.6);
    pushSnapshot('slider:color:flags');
  });
  const flags = () => read(main.page, async () => {
    const { animators } = await import('/scripts/controls/controls.js');
    const find = (k) => animators.find((x) => x.group === 'color' && x.key === k);
    return [find('sat').muted, find('light').soloed, find('light').inverse, find('hueStart').min, find('hueStart').max];
  });
  await until(async () => JSON.stringify(await flags()) === JSON.stringify([true, true, true, 0.2, 0.6]), 'the flags in the render window');

  // A change of mode pushes no step: it reaches the render window even when no frame of the
  // panel follows it (the panel's frame, which would push the scene, is stopped here).
  const modeIn = (page) => read(page, async () => (await import('/scripts/controls/controls.js')).animators.find((x) => x.group === 'color' && x.key === 'hueSpan').mode);
  await read(panel.page, async () => (await import('/scripts/core/scheduler.js')).setRenderFn(() => {}));
  for (const mode of ['sine', 'off']) {
    await read(panel.page, async (m) => (await import('/scripts/controls/controls.js')).animators.find((x) => x.group === 'color' && x.key === 'hueSpan').setMode(m), mode);
    await until(async () => (await modeIn(main.page)) === mode, `the ${mode} mode in the render window`);
  }

  await read(panel.page, () => document.getElementById('detach-btn').click());
  await until(async () => !(await read(main.page, () => document.body.classList.contains('detached'))), 'the sidebar back');
  assert.equal(log.filter((m) => m.cmd === 'close_controls_window').length, 1);
  assert.equal(await read(main.page, () => window.__ZELV_CONTROLS_WINDOW_ALIVE), false);
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
});

test('sines running in both windows: the panel sends at most about 20 pushes a second, the render window none', async (t) => {
  const { main, panel, log } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'audio:state'), 'the handshake answer');
  const sine = (page) => read(page, async () => {
    const { animators, ensureAnimLoop } = await import('/scripts/controls/controls.js');
    animators.find((x) => x.group === 'color' && x.key === 'hueSpan').setMode('sine', null, 0.5);
    ensureAnimLoop();
  });
  await sine(main.page);
  await sine(panel.page);
  const start = log.length;
  const pushes = () => log.slice(start).filter((m) => m.event === 'sync:state');
  await until(() => pushes().filter((m) => m.from === 'controls').length >= 41, 'two seconds of panel pushes', 60000);
  const fromPanel = pushes().filter((m) => m.from === 'controls');
  const perSecond = ((fromPanel.length - 1) * 1000) / (fromPanel.at(-1).at - fromPanel[0].at);
  t.diagnostic(`panel pushes per second: ${perSecond.toFixed(1)}`);
  assert.ok(perSecond <= 21, `panel pushes per second: ${perSecond.toFixed(1)}`);
  assert.deepEqual(pushes().filter((m) => m.from === 'main'), [], 'nothing is echoed back');
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
  await panel.page.close();
});

test('presets and bands saved in both windows at the same moment are all kept, and both lists show them', async () => {
  const { main, panel, log, store } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'presets:library'), 'the libraries sent on the handshake');
  const saveBoth = (page, tag) => read(page, async (tag) => {
    const bands = await import('/scripts/audio/audio-bands.js');
    for (let i = 0; i < 3; i++) {
      document.getElementById('presetname').value = `${tag} ${i}`;
      document.getElementById('presetsave').click();
      bands.saveBandPreset(`${tag} band ${i}`, { lo: 60 + i, hi: 250 });
    }
  }, tag);
  await Promise.all([saveBoth(main.page, 'main'), saveBoth(panel.page, 'panel')]);
  const names = [0, 1, 2].flatMap((i) => [`main ${i}`, `panel ${i}`]).sort();
  const bandNames = [0, 1, 2].flatMap((i) => [`main band ${i}`, `panel band ${i}`]).sort();
  const shown = (page) => read(page, async () => {
    const bands = await import('/scripts/audio/audio-bands.js');
    return {
      presets: [...document.getElementById('presetlist').options].map((o) => o.value).filter((v) => !v.endsWith('Demo')).sort(),
      bands: bands.getBandPresetLibrary().map((b) => b.name).sort(),
    };
  });
  const want = JSON.stringify({ presets: names, bands: bandNames });
  await until(async () => JSON.stringify(await shown(main.page)) === want, 'both libraries in the render window');
  await until(async () => JSON.stringify(await shown(panel.page)) === want, 'both libraries in the panel');
  await until(() => store['zelvoraLabPresets.v1'] && Object.keys(JSON.parse(store['zelvoraLabPresets.v1'])).length === 6, 'the stored library');
  assert.deepEqual(Object.keys(JSON.parse(store['zelvoraLabPresets.v1'])).sort(), names);
  assert.deepEqual(JSON.parse(store['zelvoraLabBandPresets.v2']).map((b) => b.name).sort(), bandNames);
  assert.equal(log.filter((m) => m.from === 'controls' && m.event === 'presets:change').length, 6, 'every panel change went to the render window');
  assert.deepEqual(log.filter((m) => m.from === 'controls' && /Presets/.test(m.put || '')), [], 'the panel wrote neither library');
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
  await panel.page.close();
});

test('the band editor widens the panel to 580 px and back; a detach asked while the old panel closes opens the new one once it is gone', async () => {
  const { main, panel, log, pages } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'audio:state'), 'the handshake answer');
  await read(panel.page, () => document.querySelector('[data-ctrl="color:hueSpan"] .sl-audio').click());
  await until(() => read(panel.page, () => window.__sizes.length === 1), 'the panel widened');
  assert.deepEqual(await read(panel.page, () => window.__sizes), [[580, 920]]);
  await read(panel.page, () => document.querySelector('.audio-band-popover .abp-foot button:last-child').click());
  await until(() => read(panel.page, () => window.__sizes.length === 2), 'the panel narrowed');
  assert.deepEqual(await read(panel.page, () => window.__sizes), [[580, 920], [320, 920]]);
  assert.deepEqual(await read(main.page, () => window.__sizes), [], 'the render window keeps its size');

  // ⧉ in the render window while the panel still exists: the host only focuses the old panel.
  const opens = () => log.filter((m) => m.from === 'main' && m.cmd === 'open_controls_window').length;
  await read(main.page, () => document.getElementById('detach-btn').click());
  await until(() => opens() === 1, 'the first open');
  // The old panel goes; the render window asks for the new one.
  await pages.controls.close();
  delete pages.controls;
  await main.page.evaluate(() => window.__relayDeliver('controls:closed', null));
  await until(() => opens() === 2, 'the panel opened again once the old one was gone');
  assert.equal(await read(main.page, () => document.body.classList.contains('detached')), false, 'attached until the host says it opened');
  // A plain close opens nothing.
  await main.page.evaluate(() => window.__relayDeliver('controls:opened', null));
  await main.page.evaluate(() => {
    window.__relayDeliver('controls:closed', null);
    // Page-to-relay calls arrive in order: anything the close asked for comes before this one.
    window.__ZELV_HOST__.core.invoke('marker');
  });
  await until(() => log.some((m) => m.cmd === 'marker'), 'the marker');
  assert.equal(opens(), 2);
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
});

test("the panel's Export tab hints the render window's canvas size, not its own undrawn canvas", async () => {
  const { main, panel } = await openPair();
  const hint = (page) => read(page, () => document.getElementById('pngsizehint').textContent);
  const renderSize = await read(main.page, async () => {
    const cv = (await import('/scripts/render/recording.js')).getActiveCanvas();
    return `${cv.width}×${cv.height} px`;
  });
  assert.notEqual(renderSize, '300×150 px', 'the render window lays its canvas out');
  await until(async () => (await hint(panel.page)).startsWith(renderSize), 'the render size in the panel hint');
  assert.equal(await read(panel.page, async () => (await import('/scripts/render/recording.js')).getActiveCanvas().width), 300,
    "the panel's own canvas stays undrawn");
  // Back from a preset, the native choice asks again and shows the render window's size at that moment.
  await main.page.setViewportSize({ width: 900, height: 500 });
  const resized = await until(() => read(main.page, async (before) => {
    const cv = (await import('/scripts/render/recording.js')).getActiveCanvas();
    const now = `${cv.width}×${cv.height} px`;
    return now !== before && now;
  }, renderSize), 'the render canvas to follow the window');
  await read(panel.page, () => {
    const res = document.getElementById('pngres');
    for (const v of ['1080p', 'native']) {
      res.value = v;
      res.dispatchEvent(new Event('change'));
    }
  });
  await until(async () => (await hint(panel.page)).startsWith(resized), 'the new render size in the panel hint');
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
  await panel.page.close();
});

test('Download PNG, Download SVG and Record video in the panel are carried out by the render window, with the panel\'s fields', async () => {
  const { main, panel, log, files } = await openPair();
  await until(() => log.some((m) => m.from === 'main' && m.event === 'audio:state'), 'the handshake answer');
  const pngSize = (b) => [b.readUInt32BE(16), b.readUInt32BE(20)];
  const status = (page, id) => read(page, (i) => document.getElementById(i).textContent, id);
  const setFields = (values) => read(panel.page, (v) => {
    for (const [id, value] of Object.entries(v)) {
      const el = document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input'));
    }
  }, values);
  // The render window's own fields stay at their defaults: the panel's are the ones used.
  const live = await read(main.page, async () => {
    const cv = (await import('/scripts/render/recording.js')).getActiveCanvas();
    return [cv.width, cv.height];
  });
  assert.notDeepEqual(live, [300, 150], 'the render window lays its canvas out');
  const stills = [
    { fields: { pngres: 'native' }, size: live, phys: false },
    { fields: { pngres: 'custom', pngw: '640', pngh: '360', pngppi: '300' }, size: [640, 360], phys: true },
  ];
  for (const { fields, size, phys } of stills) {
    const before = files.length;
    await setFields(fields);
    await read(panel.page, () => {
      document.getElementById('dlstatus').textContent = '';
      document.getElementById('download').click();
    });
    // The line of this still: on a crowded machine a relay of the last still's line can still
    // be on its way after the panel cleared its own.
    const line = await until(async () => {
      const text = await status(panel.page, 'dlstatus');
      return (/^export failed/.test(text) || (/^Saved/.test(text) && text.includes(`-${size[0]}x${size[1]}.png`))) && text;
    }, `the PNG result in the panel for ${JSON.stringify(fields)}`);
    assert.match(line, /^Saved \/exports\/zelv-.*\.png \d+\.\d\d MB · /);
    assert.equal(line, await status(main.page, 'dlstatus'), "the panel shows the render window's result line");
    assert.equal(await read(panel.page, () => document.querySelector('#dlstatus code')?.textContent.startsWith('/exports/')), true);
    assert.equal(files.length, before + 1);
    const file = files.at(-1);
    assert.equal(file.from, 'main', 'the render window saved the file');
    assert.deepEqual(pngSize(file.bytes), size);
    assert.equal(file.bytes.includes(Buffer.from('pHYs')), phys);
    assert.equal(await read(panel.page, () => document.getElementById('download').disabled), false);
  }

  // SVG of the scene's 2D type: the native choice is the render window's CSS size.
  await setFields({ pngres: 'native' });
  await read(panel.page, () => document.getElementById('downloadSvg').click());
  const svgLine = await until(async () => {
    const text = await status(panel.page, 'dlstatus');
    return /^(Saved|SVG export failed)/.test(text) && text.includes('.svg') && text;
  }, 'the SVG result in the panel');
  assert.match(svgLine, /^Saved \/exports\/zelv-.*-\d+x\d+\.svg /);
  const svg = files.at(-1);
  assert.equal(svg.from, 'main');
  const css = await read(main.page, () => {
    const cv = document.getElementById('stage');
    return [Math.round(cv.width / devicePixelRatio), Math.round(cv.height / devicePixelRatio)];
  });
  assert.match(svg.bytes.toString(), new RegExp(`width="${css[0]}" height="${css[1]}"`));

  // Record: the panel's 360p WebM of one second, stopped early from the panel.
  const before = files.length;
  await setFields({ recres: '360p', recframes: '300', recfps: '10', recformat: 'webm' });
  await read(panel.page, () => document.getElementById('recbtn').click());
  await until(() => read(panel.page, () => document.getElementById('recbtn').textContent === 'Stop recording'), 'the panel button to offer the stop');
  assert.equal(await read(main.page, async () => (await import('/scripts/export/export-controls.js')).isRecording()), true);
  await read(panel.page, () => document.getElementById('recbtn').click());
  const recLine = await until(async () => {
    const text = await status(panel.page, 'recstatus');
    return /^(Saved|no frames|recording failed|save failed|MediaRecorder)/.test(text) && text;
  }, 'the recording result in the panel');
  assert.match(recLine, /^Saved \/exports\/zelv-.*\.(webm|mp4) .* 640×360 /);
  assert.equal(recLine, await status(main.page, 'recstatus'));
  assert.equal(await read(panel.page, () => document.getElementById('recbtn').textContent), 'Record video');
  assert.equal(files.length, before + 1);
  assert.equal(files.at(-1).from, 'main');
  assert.deepEqual(files.filter((f) => f.from === 'controls'), [], 'the panel saved nothing itself');
  assert.deepEqual([...main.problems, ...panel.problems], []);
  await main.page.close();
  await panel.page.close();
});
