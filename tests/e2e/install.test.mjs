// An installed copy: `cmake --install --strip` into a temporary prefix puts the binary in bin/,
// the page files in share/zelvora-lab/ and the desktop's files (entry, icons, AppStream metadata,
// manual page) where a desktop looks for them, each passing the check a packager runs; the
// installed binary, far from the source tree, serves its pages from there, the page boots from
// them, and the window's class is the one the desktop entry names. It holds no path of the
// folders it was built in.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { acceptAgreement, repoRoot, startHost, tempHome, waitFor } from './support.mjs';
import { ownDisplay } from './driver.mjs';

const BUILD = join(repoRoot, process.env.BUILD_DIR || 'build/dev');
// A display of its own: another test's window on a shared one could lie over this one.
const screen = await ownDisplay();
after(() => screen.stop());

test('cmake --install into a temporary prefix: the installed binary serves its own pages', async () => {
  const prefix = mkdtempSync(join(tmpdir(), 'zl-install-'));
  const home = tempHome();
  acceptAgreement(home.dir);
  try {
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix, '--strip'], { stdio: 'pipe' });
    const bin = join(prefix, 'bin', 'zelvora-lab');
    const share = join(prefix, 'share', 'zelvora-lab');
    for (const f of [bin, join(share, 'index.html'), join(share, 'scripts', 'main.js')]) {
      assert.ok(existsSync(f), `installed: ${f}`);
    }
    assert.equal(existsSync(join(share, 'scripts', 'version.js.in')), false, 'no build template');
    // The binary names its sources within the tree, never by the folders it was built in, so
    // builds of one commit from two folders are the same byte for byte.
    const image = readFileSync(bin);
    for (const folder of [repoRoot, BUILD]) {
      assert.equal(image.indexOf(`${folder}/`), -1, `the installed binary holds no path of ${folder}`);
    }
    assert.ok(image.includes('src/api/discovery.cpp'), 'its log records name their sources within the tree');
    assert.equal(existsSync(join(share, 'vendor', 'audio', 'fractal_info', '.stamp.json')), false, 'no narration stamp');

    // The desktop's files, each as its packaging check reads it (the checks fail with a report).
    const desktop = join(prefix, 'share', 'applications', 'com.zelvora.lab.desktop');
    const check = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(check('desktop-file-validate', desktop).trim(), '', 'the desktop entry passes without a hint');
    check('appstreamcli', 'validate', '--no-net', '--pedantic', join(prefix, 'share', 'metainfo', 'com.zelvora.lab.metainfo.xml'));
    const entry = Object.fromEntries(readFileSync(desktop, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.ok(existsSync(join(prefix, 'bin', entry.Exec)), `Exec names the installed binary: ${entry.Exec}`);
    const icons = join(prefix, 'share', 'icons', 'hicolor');
    assert.match(readFileSync(join(icons, 'scalable', 'apps', `${entry.Icon}.svg`), 'utf8'), /^<svg [^>]*viewBox="0 0 256 256"/);
    for (const size of [32, 128, 256]) {
      const png = readFileSync(join(icons, `${size}x${size}`, 'apps', `${entry.Icon}.png`));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `the ${size} px icon`);
    }
    // The manual page renders without a warning and holds every option of the help.
    const manFile = join(prefix, 'share', 'man', 'man1', 'zelvora-lab.1');
    const rendered = spawnSync('man', ['--warnings', '-l', manFile], { encoding: 'utf8', env: { ...process.env, MANWIDTH: '200', LC_ALL: 'C.UTF-8' } });
    assert.equal(rendered.status, 0, rendered.stderr);
    assert.equal(rendered.stderr, '', 'man reports no warning');
    const man = rendered.stdout;
    const help = execFileSync(bin, ['--help'], { encoding: 'utf8' });
    for (const option of [...help.matchAll(/^ {2}(?:-\w,)?(--?[\w-]+)/gm)].map((m) => m[1])) assert.ok(man.includes(option), `the manual page lists ${option}`);
    for (const text of ['ZELVORA_LAB_LOG', '~/.zelvora-lab/', 'zelvora-lab - audio-reactive fractal art studio']) assert.ok(man.includes(text), `the manual page names ${text}`);

    const host = await startHost(home.dir, { bin });
    try {
      // The line may reach this process after the window shows on a crowded machine.
      await waitFor(`pages served from ${share}`, () => host.logged(new RegExp(`serving frontend.*"root":"${share}"`)));
      const { port } = host.discovery();
      // What the page loads: its document, modules, vendored modules, styles and texts.
      const files = [
        ['/', 'text/html', '<script type="module" src="./scripts/main.js'],
        ['/index.html', 'text/html', '<script type="module" src="./scripts/main.js'],
        ['/scripts/main.js', 'javascript', 'import'],
        ['/scripts/version.js', 'javascript', '3.3.0'],
        ['/scripts/vendor/three.module.js', 'javascript', 'REVISION'],
        ['/vendor/katex/katex.min.css', 'text/css', 'KaTeX'],
        ['/vendor/audio/fractal_info/manifest.js', 'javascript', 'export const MATH_AUDIO'],
        ['/docs/legal/eula.md', '', 'Agreement'],
        ['/THIRD_PARTY_NOTICES.html', 'text/html', 'three'],
      ];
      for (const [path, type, text] of files) {
        const r = await fetch(`http://127.0.0.1:${port}${path}`);
        assert.equal(r.status, 200, path);
        assert.ok((r.headers.get('content-type') || '').includes(type), `${path}: ${r.headers.get('content-type')}`);
        assert.ok((await r.text()).includes(text), `${path} holds "${text}"`);
      }
      // The page came up from the installed files: its boot asks for the agreement status.
      await waitFor('the installed page to boot', () => host.logged(/\/api\/eula\/status/), 60000);
      assert.match(execFileSync('xprop', ['-id', host.window, 'WM_CLASS'], { encoding: 'utf8' }), new RegExp(`"${entry.StartupWMClass}"`), 'the window carries the class the entry names');
    } finally {
      await host.stop();
    }
  } finally {
    rmSync(prefix, { recursive: true, force: true });
    home.remove();
  }
});
