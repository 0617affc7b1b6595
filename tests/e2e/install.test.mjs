// An installed copy: `cmake --install` into a temporary prefix puts the binary in bin/ and the
// page files in share/zelvora-lab/; the installed binary, far from the source tree, serves its
// pages from there and the page boots from them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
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
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    const bin = join(prefix, 'bin', 'zelvora-lab');
    const share = join(prefix, 'share', 'zelvora-lab');
    for (const f of [bin, join(share, 'index.html'), join(share, 'scripts', 'main.js')]) {
      assert.ok(existsSync(f), `installed: ${f}`);
    }
    assert.equal(existsSync(join(share, 'scripts', 'version.js.in')), false, 'no build template');
    assert.equal(existsSync(join(share, 'vendor', 'audio', 'fractal_info', '.stamp.json')), false, 'no narration stamp');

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
    } finally {
      await host.stop();
    }
  } finally {
    rmSync(prefix, { recursive: true, force: true });
    home.remove();
  }
});
