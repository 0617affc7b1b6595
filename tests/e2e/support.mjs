// Runs the real host under the tier's X display with a private HOME, reads its JSON log lines,
// and looks at its window through xdotool and screenshots.
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, fstatSync, mkdtempSync, mkdirSync, openSync, readFileSync, readSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { StringDecoder } from 'node:string_decoder';

export const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
export const BIN = join(repoRoot, process.env.BUILD_DIR || 'build/dev', 'zelvora-lab');
export const ART = process.env.ZL_ARTIFACTS || join(repoRoot, 'test-artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempHome() {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-home-'));
  // The webview's helper processes may still write their caches under HOME for a moment after
  // the host exits: retry the removal instead of failing on a folder that refills. One that is
  // still being written after the retries (a crowded machine) is removed when the test process
  // ends; the test it served has passed or failed on its own.
  const opts = { recursive: true, force: true, maxRetries: 20, retryDelay: 100 };
  const remove = () => {
    try {
      rmSync(dir, opts);
    } catch (e) {
      if (e.code !== 'ENOTEMPTY' && e.code !== 'EBUSY') throw e;
      console.warn(`temporary HOME still being written, removed at exit: ${e.message}`);
      process.once('exit', () => {
        try {
          rmSync(dir, { ...opts, maxRetries: 5 });
        } catch (late) {
          console.warn(`temporary HOME left behind: ${late.message}`);
        }
      });
    }
  };
  return { dir, remove };
}

/**
 * A host's standard error as a file of JSON log lines, and the lines read back from it. The
 * host writes the file itself: through a pipe, a test blocked in a synchronous call (a curl, a
 * screenshot) stops draining it, and a chatty host then stalls at its next log line, in the
 * middle of answering that very call. `fd` is for the child's stdio (close it once spawned);
 * `read()` gives every whole line so far, a line that is not JSON kept as its text.
 */
export function logFile(dir) {
  const file = join(mkdtempSync(join(dir ?? tmpdir(), 'zl-host-log-')), 'stderr.jsonl');
  const fd = openSync(file, 'w');
  const lines = [];
  const decoder = new StringDecoder('utf8');
  let offset = 0;
  let buf = '';
  const read = () => {
    let rd;
    try {
      rd = openSync(file, 'r');
    } catch {
      return lines; // removed with its folder after the test
    }
    try {
      const size = fstatSync(rd).size;
      if (size > offset) {
        const chunk = Buffer.alloc(size - offset);
        const n = readSync(rd, chunk, 0, chunk.length, offset);
        offset += n;
        buf += decoder.write(chunk.subarray(0, n));
      }
    } finally {
      closeSync(rd);
    }
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      try { lines.push(JSON.parse(line)); } catch { lines.push({ msg: line }); }
    }
    return lines;
  };
  return { file, fd, read };
}

/** Writes the agreement record of the current version into `home`, so the gate stays away. */
export function acceptAgreement(home, at = new Date()) {
  const dir = join(home, '.zelvora-lab', 'eula');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'accepted.json'), JSON.stringify({ acceptedAt: at.toISOString().replace('Z', '+00:00'), version: 3 }));
}

// The deadline is what a crowded machine may need, not what a quiet one takes: a condition that
// holds ends the wait at once.
export async function waitFor(what, fn, timeoutMs = 60000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

/**
 * Keeps one idle connection to the X display open for the life of this test process. A virtual
 * X server that loses its last client resets itself, and a reset drops every client that has
 * connected but not yet been answered: a host starting while a short-lived `xdotool` call ends
 * would then fail to open the display at all. With a client that never leaves, no reset happens.
 * The connection is a property watcher on the root window; it ends with this process, or with
 * the display.
 */
let displayHolder = null;
export function holdDisplay() {
  if (displayHolder || !process.env.DISPLAY) return;
  displayHolder = spawn('xprop', ['-root', '-spy', '_NET_ACTIVE_WINDOW'], { stdio: 'ignore' });
  displayHolder.on('error', () => {}); // without xprop the tier runs as before
  displayHolder.unref();
  process.once('exit', () => displayHolder.kill());
}

/** Starts the host (`bin`, the build's by default); resolves once its window is visible. */
export async function startHost(home, { bin = BIN } = {}) {
  holdDisplay();
  return launchHost(home, bin);
}

async function launchHost(home, bin) {
  const log = logFile(home);
  const child = spawn(bin, [], {
    env: { ...process.env, HOME: home, ZELVORA_LAB_LOG: 'info,zelvora_lab=debug' },
    stdio: ['ignore', 'ignore', log.fd],
  });
  closeSync(log.fd);
  const started = Date.now();
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const host = {
    child, exited, started,
    get lines() { return log.read(); },
    logged: (re) => log.read().find((l) => re.test(`${l.msg} ${JSON.stringify(l.fields || {})}`)),
    discovery: () => {
      const f = join(home, '.zelvora-lab', 'api-port.json');
      return existsSync(f) ? JSON.parse(readFileSync(f, 'utf8')) : null;
    },
    async api(method, path, body) {
      const d = host.discovery();
      return fetch(`http://127.0.0.1:${d.port}${path}`, { method, body, headers: { Authorization: `Bearer ${d.token}` } });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
  try {
    host.window = await waitFor('the render window', () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        const last = log.read().slice(-5).map((l) => l.msg).join(' | ');
        throw new Error(`the host ended (code ${child.exitCode}, signal ${child.signalCode}) before its window showed: ${last}`);
      }
      try {
        const out = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Zelvora Lab$'], { encoding: 'utf8' });
        return out.trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    }, 60000, 100); // a loaded machine has taken up to ~27 s to show it
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    throw e;
  }
  // A discovery file left by an earlier run names another process: wait for this one's.
  await waitFor('the discovery file', () => host.discovery()?.pid === child.pid, 60000);
  return host;
}

/** Window-relative click. */
export function click(win, x, y) {
  execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
}

/** Turns the mouse wheel down `notches` times over a window-relative point. */
export function wheelDown(win, x, y, notches) {
  execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '--repeat', String(notches), '--delay', '15', '5']);
}

/**
 * Screenshot of the whole screen, and the mean brightness (0..1) of a window-relative box and
 * its standard deviation (`spread`: near 0 for a plain box, high for a drawn mark or text).
 */
export function shot(win, file) {
  execFileSync('import', ['-window', 'root', file]);
  const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' });
  const g = Object.fromEntries(geo.trim().split('\n').map((l) => l.split('=')));
  const measure = (what) => (x, y, w, h) => Number(execFileSync('convert', [file, '-crop', `${w}x${h}+${Number(g.X) + x}+${Number(g.Y) + y}`, '+repage',
    '-colorspace', 'Gray', '-format', `%[fx:${what}]`, 'info:'], { encoding: 'utf8' }));
  return { file, mean: measure('mean'), spread: measure('standard_deviation') };
}

export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** The first visible window whose name matches `name` (a regular expression), or null. */
export function windowNamed(name) {
  try {
    // A window that closes while the search looks at it makes xdotool print an X error: quiet.
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return out.trim().split('\n')[0] || null;
  } catch {
    return null;
  }
}

/**
 * Answers the GTK file panel named `title` ("Save File" or "Open File") with a whole path: the
 * save panel takes it in its name field, the open panel in its location field. A panel still
 * open when the time is up leaves a screenshot of the display in the artifacts.
 */
export async function answerFilePanel(title, path, timeoutMs = 60000) {
  const win = await waitFor(`the "${title}" panel`, () => windowNamed(`^${title}$`), timeoutMs, 250);
  // A key held down past the repeat delay types twice ("take.mpp4" was seen): on a crowded
  // machine the typing tool can be held up between a press and its release.
  try {
    execFileSync('xset', ['r', 'off']);
  } catch {
    // no xset: typing as it comes
  }
  const typePath = () => {
    if (title === 'Open File') xdo('windowfocus', '--sync', win, 'key', '--clearmodifiers', 'ctrl+l');
    xdo('windowfocus', '--sync', win, 'key', '--clearmodifiers', 'ctrl+a');
    xdo('type', '--delay', '5', path);
  };
  typePath();
  // The field may first take Return to complete the name: press until the panel goes. On a
  // crowded machine the field's completion can take a Return for one of its suggestions (the
  // homes of other tests share the folder), or the location field opens after the first keys
  // were typed: every few presses the whole path is typed again. Each press goes to the panel:
  // another window may have taken the focus meanwhile.
  let presses = 0;
  try {
    await waitFor(`the "${title}" panel to close`, () => {
      const open = windowNamed(`^${title}$`);
      if (open) {
        try {
          if (++presses % 8 === 0) typePath();
          xdo('windowfocus', win, 'key', '--clearmodifiers', 'Return');
        } catch {
          // The panel went away meanwhile: the next look sees it gone.
        }
      }
      return !open;
    }, Math.max(timeoutMs, 120000), 500);
  } catch (e) {
    try {
      execFileSync('import', ['-window', 'root', join(ART, `file-panel-open-${Date.now()}.png`)]);
    } catch {
      // no screenshot: the error still stands
    }
    throw e;
  }
}

/** Answers the GTK save panel with a whole path typed into its name field. */
export const answerSavePanel = (path, timeoutMs = 60000) => answerFilePanel('Save File', path, timeoutMs);
