// Milliseconds from pressing Import to the status line for a bundle of 500 full scene snapshots
// (the page with every control group built, in jsdom; the host's panel and store answer at once).
// Figures only.
import { installScenePage } from '../../tests/page/support/scene-page.mjs';
import * as store from '../../scripts/core/store.js';
import { snapshotState } from '../../scripts/scene/preset.js';
import { savePresetMap, wirePresets } from '../../scripts/files/presets.js';

const COUNT = 500;
const RUNS = Number(process.env.ZL_BENCH_RUNS || 7);
const TARGET_MS = 300;

const page = installScenePage();
console.log = () => {};
const snap = snapshotState();
const presets = {};
for (let i = 0; i < COUNT; i++) presets[`preset ${i}`] = { ...snap, seed: i };
const bundle = JSON.stringify({ schema: 'zelvora-lab-presets', v: 1, presets, bandLibrary: [] }, null, 2);

const files = new Map();
page.window.__ZELV_HOST__ = { core: { invoke: async () => 't'.repeat(64) } };
globalThis.fetch = async (path, opts = {}) => {
  const url = new URL(path, 'http://h');
  if (url.pathname === '/api/store') {
    if (opts.method === 'PUT') files.set(url.searchParams.get('key'), opts.body);
    return Response.json({ ok: true, value: files.get(url.searchParams.get('key')) ?? null });
  }
  if (url.pathname === '/api/dialog/open') return new Response('/home/u/presets.json');
  return new Response(bundle);
};
await store.hydrate();
wirePresets();

const status = document.getElementById('preset-status');
const times = [];
for (let run = 0; run < RUNS; run++) {
  await savePresetMap({}); // an empty library: nothing to replace, no question
  status.textContent = '';
  const t0 = process.hrtime.bigint();
  document.getElementById('presetimport').click();
  while (!status.textContent.startsWith('Imported:')) await new Promise((r) => setImmediate(r));
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
process.stdout.write(`preset import of ${COUNT} scenes (${(bundle.length / 1e6).toFixed(1)} MB): median ${median.toFixed(1)} ms over ${RUNS} runs (target <= ${TARGET_MS} ms)\n`);
