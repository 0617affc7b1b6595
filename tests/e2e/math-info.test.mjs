// Math Mode's info card on the real host, with real X input: the tile's "Read more ⓘ" opens the
// card over the stage under the tile, a speaker plays its section's clip from the build's
// narration into the sound server and marks itself, Escape closes the card and stops the clip. Screenshots of the
// open card go to the artefacts folder.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, click, repoRoot, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost, startPrivatePulse } from './driver.mjs';

mkdirSync(ART, { recursive: true });
const screen = await ownDisplay();
after(() => screen.stop());
const NARRATED = existsSync(join(repoRoot, 'vendor/audio/fractal_info/manifest.js'));

/** The window-relative centre of the element a selector finds (the page sits under the menu bar). */
async function centre(host, selector) {
  const r = await host.exec((sel) => {
    const b = document.querySelector(sel)?.getBoundingClientRect();
    return b && b.width > 0 ? { x: b.x + b.width / 2, y: b.y + b.height / 2, inner: innerHeight } : null;
  }, selector);
  assert.ok(r, `${selector} is shown`);
  const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', host.win], { encoding: 'utf8' });
  const height = Number(/HEIGHT=(\d+)/.exec(geo)[1]);
  return [Math.round(r.x), Math.round(r.y + height - r.inner)];
}

const cardState = (host) => host.exec(() => {
  const el = document.getElementById('math-info-card');
  return {
    hidden: el.hidden,
    title: el.querySelector('.mi-title').firstChild?.textContent ?? '',
    speakers: [...el.querySelectorAll('.mi-speaker')].filter((b) => b.offsetParent !== null).length,
    playing: [...el.querySelectorAll('.mi-speaker.playing')].map((b) => b.dataset.section),
    button: document.querySelector('#math-mode-panel .mm-info-btn')?.textContent ?? null,
  };
});

test('the tile\'s button opens the card; a speaker plays and marks its clip; Escape closes and stops it', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) (returned cleanly|THREW)/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    host.win = await waitFor('the render window', () => host.window(), 60000, 100);
    await host.execAsync(async () => {
      const { state } = await import('/scripts/core/state.js');
      state.type = 'scope-harmonograph';
      (await import('/scripts/math/math-mode.js')).enable(true);
    });
    await pageWaitFor(host, 'the tile', () => document.querySelector('#math-mode-panel .mm-info-btn')?.textContent === 'Read more ⓘ', 60000);

    click(host.win, ...await centre(host, '#math-mode-panel .mm-info-btn'));
    await pageWaitFor(host, 'the card', () => document.querySelector('#math-info-card .mi-title')?.firstChild?.textContent
      === "The Victorian Pendulum's Drawing", 60000);
    let c = await cardState(host);
    assert.deepEqual([c.hidden, c.button, c.speakers], [false, 'Close info ×', NARRATED ? 4 : 0]);
    await pageWaitFor(host, 'the hero', () => !document.querySelector('#math-mode-panel .mm-hero').hidden, 60000);
    // The screen follows the page a little later: wait until the card's text shows over the stage.
    const [x, y] = await centre(host, '#math-info-card .mi-long');
    await waitFor('the card on screen', () => shot(host.win, join(ART, 'math-info-host.png')).mean(x - 150, y - 40, 300, 80) > 0.1, 60000, 250);

    if (NARRATED) {
      const streams = () => execFileSync('pactl', ['--server', pulse.server, 'list', 'short', 'sink-inputs'], { encoding: 'utf8' })
        .split('\n').filter(Boolean).length;
      const before = streams();
      click(host.win, ...await centre(host, '#math-info-card .mi-speaker[data-section="main"]'));
      await pageWaitFor(host, 'the playing mark', () => document.querySelector('#math-info-card .mi-speaker.playing')?.dataset.section, 60000);
      c = await cardState(host);
      assert.deepEqual([c.hidden, c.playing], [false, ['main']], 'a press on a speaker plays it and keeps the card');
      // The clip goes on playing (it runs for over a minute): no end or error clears the mark.
      assert.deepEqual(await host.execAsync(async () => (await import('/scripts/math/math-audio.js')).current()),
        { typeKey: 'scope-harmonograph', section: 'main' });
      await waitFor('the clip playing into the sound server', () => streams() > before, 60000, 100);
      // On screen the playing speaker is filled with the theme's purple.
      const [sx, sy] = await centre(host, '#math-info-card .mi-speaker[data-section="main"]');
      await waitFor('the filled speaker on screen', () => shot(host.win, join(ART, 'math-info-host-playing.png')).mean(sx - 8, sy - 8, 16, 16) > 0.3, 60000, 250);
    }

    execFileSync('xdotool', ['key', 'Escape']); // to the focused window, which the presses above focused
    await pageWaitFor(host, 'the card to close', () => document.getElementById('math-info-card').hidden, 60000);
    c = await cardState(host);
    assert.deepEqual([c.playing, c.button], [[], 'Read more ⓘ']);
    assert.equal(await host.execAsync(async () => (await import('/scripts/math/math-audio.js')).current()), null);
  } finally {
    await host?.stop();
    await pulse.stop();
    home.remove();
  }
});
