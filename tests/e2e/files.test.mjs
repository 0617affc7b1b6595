// The files interface and the menu in the real host: the File menu's keys export and import a
// preset bundle through the GTK panels (no desktop portal), Record Video…'s key starts and stops
// a recording, Edit's keys act on a text field first, and an outside client with the
// published token moves a 100 MiB file while protected places stay closed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync, statSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { acceptAgreement, answerFilePanel, startHost, tempHome, waitFor, windowNamed, xdo } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

const screen = await ownDisplay();
after(() => screen.stop());

const key = (win, ...keys) => xdo('windowfocus', '--sync', win, 'key', '--clearmodifiers', ...keys);
// Keys to whatever has the focus now (a page element focused by script keeps it).
const typeKeys = (...keys) => xdo('key', '--clearmodifiers', ...keys);

async function boot(home) {
  acceptAgreement(home.dir);
  const host = await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' });
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  const win = await waitFor('the render window', () => host.window(), 60000);
  return { host, win };
}

const noticeText = (host) => host.exec(() => document.querySelector('.recovery-overlay .recovery-msg')?.textContent || null);

test('Ctrl+E exports the library as a bundle and Ctrl+Shift+I imports it back', async () => {
  const home = tempHome();
  const { host, win } = await boot(home);
  try {
    await host.exec(() => {
      document.getElementById('presetname').value = 'E2E look';
      document.getElementById('presetsave').click();
    });
    const store = join(home.dir, '.zelvora-lab', 'store', 'zelvoraLabPresets.v1');
    await waitFor('the library on disk', () => existsSync(store) && readFileSync(store, 'utf8').includes('E2E look'));

    const bundle = join(home.dir, 'bundle.json');
    key(win, 'ctrl+e');
    await answerFilePanel('Save File', bundle);
    await waitFor('the bundle file', () => existsSync(bundle) && statSync(bundle).size > 0);
    const parsed = JSON.parse(readFileSync(bundle, 'utf8'));
    assert.equal(parsed.schema, 'zelvora-lab-presets');
    assert.deepEqual(Object.keys(parsed.presets), ['E2E look']);

    await host.execAsync(async () => {
      const { savePresetMap, refreshPresetList } = await import('/scripts/files/presets.js');
      await savePresetMap({});
      refreshPresetList();
    });
    key(win, 'ctrl+shift+i');
    await answerFilePanel('Open File', bundle);
    const status = await pageWaitFor(host, 'the import status', () => {
      const t = document.getElementById('preset-status').textContent;
      return t.startsWith('Imported:') ? t : null;
    });
    assert.equal(status, 'Imported: Imported 1 preset. Select one and click ↓ to load.');
  } finally {
    await host.stop();
    home.remove();
  }
});

test('Ctrl+R starts and stops a recording, Edit keys act on a text field first, one undo per key', async () => {
  const home = tempHome();
  const { host, win } = await boot(home);
  try {
    // A cheap scene: this test is about the keys, and on a crowded machine the default scene's
    // pre-flight frame has taken longer than the recorder's refusal limit.
    await host.exec(() => {
      const type = document.getElementById('type');
      type.value = 'archimedean';
      type.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await pageWaitFor(host, 'the cheap scene', () => document.getElementById('info')?.textContent.startsWith('archimedean'), 60000);
    // Record Video… clicks the Record button: once to start, once to stop; the save panel
    // dismissed saves nothing.
    await host.exec(() => {
      document.getElementById('recres').value = '360p';
      window.__dialogs = [];
      new MutationObserver(() => {
        const m = document.querySelector('.recovery-overlay .recovery-msg');
        if (m) window.__dialogs.push(m.textContent);
      }).observe(document.body, { childList: true, subtree: true });
    });
    // A crowded machine can stretch even this light pre-flight frame past the recorder's limits:
    // the heavy-recording question is answered Continue, and a refusal is met with the key again,
    // as a user would, since this test is about the key.
    const answered = () => pageWaitFor(host, 'the recording', () => {
      const heavy = document.querySelector('.recovery-overlay .recovery-msg')?.textContent || '';
      if (/^A frame takes \d+ms\./.test(heavy)) document.querySelector('.recovery-overlay .recovery-restore')?.click();
      const status = document.getElementById('recstatus');
      if (/too heavy to record/.test(status.textContent)) {
        status.textContent = '';
        return 'refused';
      }
      return /^recording /.test(status.textContent) && 'recording';
    }, 60000, 250)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await host.exec(() => [document.getElementById('recstatus').textContent, window.__dialogs]))}`); });
    const pressedUntil = Date.now() + 180000;
    key(win, 'ctrl+r');
    while ((await answered()) === 'refused') {
      assert.ok(Date.now() < pressedUntil, 'the recorder refused the light scene for three minutes');
      key(win, 'ctrl+r');
    }
    key(win, 'ctrl+r');
    const panel = await waitFor('the save panel', () => windowNamed('^Save File$'), 60000, 250);
    key(panel, 'Escape');
    assert.match(await pageWaitFor(host, 'the cancelled recording', () => {
      const t = document.getElementById('recstatus').textContent;
      return /^Recording cancelled/.test(t) && t;
    }, 60000), /^Recording cancelled \(not saved\)\. \d+\.\d MB 640×360 MP4 \/ H\.264 {2}• {2}\d+ frames( {2}• {2}\d+ dropped)?$/);
    assert.equal(await host.exec(() => document.getElementById('recbtn').textContent), 'Record video');

    // An edit, then Ctrl+Z: exactly one step back.
    const depth = () => host.execAsync(async () => (await import('/scripts/scene/undo.js')).getStackDepth());
    await host.execAsync(async () => (await import('/scripts/scene/undo.js')).pushSnapshot('edit'));
    const before = await depth();
    await host.exec(() => document.activeElement?.blur());
    key(win, 'ctrl+z');
    await waitFor('one undo', async () => (await depth()) === before - 1);
    assert.equal(await depth(), before - 1);

    // In the name field the keys edit the field.
    key(win, 'shift');
    await host.execAsync(async () => (await import('/scripts/controls/ui.js')).setActiveTab('export'));
    await host.exec(() => {
      const f = document.getElementById('presetname');
      f.value = 'hello';
      f.focus();
    });
    typeKeys('ctrl+a');
    typeKeys('ctrl+x');
    await pageWaitFor(host, 'the cut', () => document.getElementById('presetname').value === '');
    typeKeys('ctrl+v');
    await pageWaitFor(host, 'the paste', () => document.getElementById('presetname').value === 'hello');
    typeKeys('ctrl+z');
    await pageWaitFor(host, 'the field undo', () => document.getElementById('presetname').value === '');
    assert.equal(await depth(), before - 1, 'the scene did not step');
    assert.equal(await noticeText(host), null);
  } finally {
    await host.stop();
    home.remove();
  }
});

test('an outside client with the published token moves 100 MiB; protected places stay closed', async () => {
  const home = tempHome();
  const { host } = await boot(home);
  const big = join(home.dir, 'big.bin');
  const back = join(home.dir, 'back.bin');
  try {
    const { url, token } = host.discovery();
    const auth = `Authorization: Bearer ${token}`;
    writeFileSync(big, Buffer.alloc(100 * 1024 * 1024, 7));
    const target = join(home.dir, 'uploaded.bin');
    const put = execFileSync('curl', ['-s', '-H', auth, '-T', big, `${url}/api/file?path=${encodeURIComponent(target)}`], { encoding: 'utf8' });
    assert.equal(put, String(100 * 1024 * 1024));
    execFileSync('curl', ['-s', '-H', auth, '-o', back, `${url}/api/file?path=${encodeURIComponent(target)}`]);
    assert.equal(statSync(back).size, 100 * 1024 * 1024);
    assert.ok(readFileSync(back).equals(readFileSync(big)));
    const refused = execFileSync('curl', ['-s', '-w', ' %{http_code}', '-H', auth, `${url}/api/file?path=/etc/hosts`], { encoding: 'utf8' });
    assert.equal(refused, 'unsafe path: path lives under a protected system directory 400');
    const noToken = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', `${url}/api/file?path=${encodeURIComponent(target)}`], { encoding: 'utf8' });
    assert.equal(noToken, '401');
  } finally {
    for (const f of [big, back]) rmSync(f, { force: true });
    await host.stop();
    home.remove();
  }
});

/**
 * Starts a PUT of `target` that announces 64 MiB and sends 4 MiB of it, then waits, the
 * connection held open; resolves once the write's hidden sibling holds bytes.
 */
async function cutShortWrite(host, target) {
  const { port, token } = host.discovery();
  const socket = connect(port, '127.0.0.1');
  socket.on('error', () => {}); // the host goes away under it
  await new Promise((r) => socket.once('connect', r));
  socket.write(`PUT /api/file?path=${encodeURIComponent(target)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`
    + `Authorization: Bearer ${token}\r\nContent-Length: ${64 * 1024 * 1024}\r\n\r\n`);
  socket.write(Buffer.alloc(4 * 1024 * 1024, 9));
  const folder = join(target, '..');
  const name = target.split('/').pop();
  const sibling = await waitFor('the write\'s sibling', () => readdirSync(folder)
    .find((f) => f.startsWith(`.${name}~`) && statSync(join(folder, f)).size > 0), 60000);
  return { socket, sibling: join(folder, sibling) };
}

test('a write cut short by a crash leaves no sibling past the next start, nor one stopped by SIGTERM or racing it', async () => {
  const home = tempHome();
  const docs = join(home.dir, 'Documents');
  const notes = join(home.dir, '.zelvora-lab', 'writes');
  let host;
  try {
    execFileSync('mkdir', ['-p', docs]);
    writeFileSync(join(docs, 'keep.bin'), 'the user\'s own');
    host = await startHost(home.dir);
    const crashed = await cutShortWrite(host, join(docs, 'keep.bin'));
    host.child.kill('SIGKILL');
    await host.exited;
    crashed.socket.destroy();
    assert.ok(existsSync(crashed.sibling), 'the crash leaves the sibling');

    host = await startHost(home.dir);
    await waitFor('the sibling to go', () => !existsSync(crashed.sibling), 60000);
    assert.equal(readFileSync(join(docs, 'keep.bin'), 'utf8'), 'the user\'s own');
    assert.deepEqual(readdirSync(notes), [], 'and its note');

    const stopped = await cutShortWrite(host, join(docs, 'other.bin'));
    // Writes that race the exit, one write after another until the host is gone: four writers
    // of the user's files and two of 3 MiB calibration results. Each lands whole, is refused
    // with 503 once the exit has begun, or finds the host gone; none leaves a sibling.
    const { port, token } = host.discovery();
    const calibration = join(home.dir, '.zelvora-lab', 'calibration');
    const result = Buffer.alloc(3 * 1024 * 1024, 'r');
    let exited = false;
    host.exited.then(() => { exited = true; });
    const raced = [];
    const racing = Promise.all([0, 1, 2, 3, 4, 5].map(async (writer) => {
      for (let i = 0; !exited; i++) {
        const calibrating = writer >= 4;
        const name = calibrating ? `cal${writer}-${i}.jsonl` : `race${writer}-${i}.bin`;
        const path = calibrating ? join(calibration, name) : join(docs, name);
        const route = calibrating ? `/api/calibration/save?filename=${name}` : `/api/file?path=${encodeURIComponent(path)}`;
        try {
          const r = await fetch(`http://127.0.0.1:${port}${route}`,
            { method: calibrating ? 'POST' : 'PUT', body: calibrating ? result : 'raced', headers: { Authorization: `Bearer ${token}` } });
          raced.push({ path, calibrating, status: r.status, text: await r.text() });
        } catch {
          raced.push({ path, calibrating, status: 'gone' });
        }
      }
    }));
    await waitFor('raced writes of both kinds', () => [true, false].every((c) => raced.some((r) => r.status === 200 && r.calibrating === c)), 60000);
    assert.deepEqual(await host.stop(), { code: 0, signal: null });
    await racing;
    stopped.socket.destroy();
    assert.equal(existsSync(stopped.sibling), false, 'SIGTERM abandons the write under way');
    assert.deepEqual(readdirSync(notes), []);
    const whole = (r) => readFileSync(r.path).equals(r.calibrating ? result : Buffer.from('raced'));
    for (const r of raced) {
      const landed = existsSync(r.path);
      if (r.status === 200) assert.ok(whole(r), r.path);
      else if (r.status === 503) assert.ok(!landed && r.text === 'application is closing', `${r.path}: ${r.text}`);
      else if (r.status === 'gone') assert.ok(!landed || whole(r), r.path);
      else assert.fail(`${r.path}: status ${r.status}`);
    }
    for (const [folder, own] of [[docs, ['keep.bin']], [calibration, []]]) {
      assert.deepEqual(readdirSync(folder).filter((f) => f.startsWith('.')), [], `no sibling in ${folder}`);
      const landed = raced.filter((r) => r.path.startsWith(`${folder}/`) && existsSync(r.path)).map((r) => r.path.split('/').pop());
      assert.deepEqual(readdirSync(folder).sort(), [...own, ...landed].sort());
    }
  } finally {
    await host?.stop();
    home.remove();
  }
});
