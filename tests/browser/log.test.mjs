import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';

const env = useBrowser();

test('the page logger writes JSON lines to the real console with the right console types', async () => {
  const page = await env.context.newPage();
  const lines = [];
  page.on('console', (m) => lines.push([m.type(), m.text()]));
  await page.goto(`${env.url}/tests/browser/fixtures/blank.html`);
  await page.evaluate(async () => {
    const { log } = await import('/scripts/core/log.js');
    log.info('undo', 'pushed', { depth: 3 });
    log.warn('audio.pcm', 'dropped frame', null);
    log.error('calibration', 'failed', { why: 'x' });
  });
  const ours = lines.filter(([, t]) => t.startsWith('{'));
  assert.deepEqual(ours.map(([k]) => k), ['log', 'warning', 'error']);
  const recs = ours.map(([, t]) => JSON.parse(t));
  assert.deepEqual(recs.map((r) => r.module), ['undo', 'audio.pcm', 'calibration']);
  assert.deepEqual(recs[1].fields, {});
  assert.ok(recs.every((r) => r.side === 'js'));
  await page.close();
});
