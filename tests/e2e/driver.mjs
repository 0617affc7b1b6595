// Drives the real host's render window through WebKit's WebDriver service: the service starts
// the host (with automation allowed for this one process), and a session then runs scripts in
// the live page and finds its elements. The host's JSON log lines go to the service's standard
// error, which the host inherits: a file under the test's HOME, read back as they are asked for.
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, holdDisplay, logFile, sleep, waitFor } from './support.mjs';

const DRIVER = 'WebKitWebDriver';

/** The TCP port a process listens on, read from the kernel's socket table (it bound port 0). */
function listeningPort(pid) {
  let out;
  try {
    out = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  } catch {
    return null;
  }
  for (const line of out.split('\n')) {
    if (!line.includes(`pid=${pid},`)) continue;
    const m = /127\.0\.0\.1:(\d+)\s/.exec(line);
    if (m) return Number(m[1]);
  }
  return null;
}

function childPids(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const alive = (pid) => {
  try { process.kill(pid, 0); return true; } catch { return false; }
};

/** Alive and not a zombie waiting for its parent to reap it. */
function running(pid) {
  if (!alive(pid)) return false;
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

/**
 * Starts the WebDriver service and, through it, the host with HOME = `home` and the extra
 * environment `env`. Resolves once a session drives the render window and its page has loaded.
 * `binary` is what the service launches: the host itself, or a launcher that runs it as its
 * child (for instance to record its exit status).
 */
export async function startDrivenHost(home, env = {}, { binary = BIN, ownSession = false } = {}) {
  holdDisplay();
  const log = logFile(home);
  // With `ownSession` the service and the host it launches lead a session of their own, as a
  // desktop launcher starts an application: the scheduler then shares the machine between
  // them and the rest of this session as it does for the headless browser, which its launcher
  // starts that way too. A benchmark that sets the two side by side on a loaded machine wants
  // that; tests leave the host in the test run's session, where stopping the run stops it too.
  const driver = spawn(DRIVER, ['--port=0'], {
    env: { ...process.env, HOME: home, ZELVORA_LAB_AUTOMATION: '1', ZELVORA_LAB_LOG: 'info,zelvora_lab=debug', ...env },
    stdio: ['ignore', 'ignore', log.fd],
    detached: ownSession,
  });
  closeSync(log.fd);
  const driverExited = new Promise((r) => driver.on('exit', (code, signal) => r({ code, signal })));
  let hostPid = null;
  const killNow = () => {
    for (const p of [hostPid, ...childPids(driver.pid)]) if (p && alive(p)) process.kill(p, 'SIGKILL');
    if (driver.exitCode === null && driver.signalCode === null) driver.kill('SIGKILL');
  };
  // Outside this session nothing else ends the service and the host when this process goes: an
  // exit or a stopping signal ends them first (the signal is then raised again, to end as it would).
  const onSignal = (signal) => {
    unhook();
    killNow();
    process.kill(process.pid, signal);
  };
  const hooks = ownSession ? [['exit', killNow], ['SIGINT', onSignal], ['SIGTERM', onSignal]] : [];
  const unhook = () => hooks.forEach(([event, fn]) => process.off(event, fn));
  hooks.forEach(([event, fn]) => process.on(event, fn));
  const kill = async () => {
    killNow();
    await driverExited;
    unhook();
  };
  try {
    const port = await waitFor('the WebDriver port', () => listeningPort(driver.pid), 60000, 50);
    const base = `http://127.0.0.1:${port}`;
    const wd = async (method, path, body) => {
      const r = await fetch(base + path, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const j = await r.json();
      if (j?.value?.error) {
        // The service answers "unknown error" with no text when the host it drives has gone: say
        // so, with what the host logged last, so that a crash reads as one.
        const gone = hostPid && !running(hostPid)
          ? ` (the host, pid ${hostPid}, has ended; its last log lines: ${JSON.stringify(log.read().slice(-5).map((l) => `${l.level} ${l.msg}`))})`
          : '';
        throw new Error(`webdriver ${method} ${path}: ${j.value.error}: ${j.value.message}${gone}`);
      }
      return j.value;
    };
    const session = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    const launched = childPids(driver.pid);
    hostPid = [...launched, ...launched.flatMap(childPids)].find((p) => {
      try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith(BIN); } catch { return false; }
    }) ?? null;
    const sid = session.sessionId;
    // A script that waits in the page for something (a recording's end, a sweep) may take far
    // longer than the service's 30 s default on a crowded machine: its own deadline decides.
    await wd('POST', `/session/${sid}/timeouts`, { script: 600000 });
    const host = {
      get lines() { return log.read(); },
      pid: hostPid,
      logged: (re) => log.read().find((l) => re.test(`${l.msg} ${JSON.stringify(l.fields || {})}`)),
      /** Runs `fn` (a function, or the body of one) in the page with `args`; its result comes back as JSON. */
      exec: (fn, ...args) => wd('POST', `/session/${sid}/execute/sync`, {
        script: typeof fn === 'function' ? `return (${fn}).apply(null, arguments)` : fn, args,
      }),
      /** Like `exec`, for a function returning a promise. */
      execAsync: (fn, ...args) => wd('POST', `/session/${sid}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
            .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`,
        args,
      }).then((r) => { if (r && 'err' in r) throw new Error(r.err); return r?.ok; }),
      /** The handles of the windows the session can drive (the render window's first). */
      handles: () => wd('GET', `/session/${sid}/window/handles`),
      /** Makes `exec` and `click` act in the window with that handle. */
      switchTo: (handle) => wd('POST', `/session/${sid}/window`, { handle }),
      /**
       * Presses a chord through WebDriver's key input: the keys go down in order and come up in
       * reverse, as a hand plays them ('\uE009' is Control, '\uE008' Shift).
       */
      async chord(...keys) {
        const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
        await wd('POST', `/session/${sid}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
        await wd('DELETE', `/session/${sid}/actions`).catch(() => {});
      },
      /** Clicks the element a CSS selector finds, as the WebDriver service does (pointer events). */
      async click(selector) {
        const el = await wd('POST', `/session/${sid}/element`, { using: 'css selector', value: selector });
        const id = Object.values(el)[0];
        await wd('POST', `/session/${sid}/element/${id}/click`, {});
      },
      window: () => {
        try {
          const out = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(hostPid), '--name', '^Zelvora Lab$'], { encoding: 'utf8' });
          return out.trim().split('\n')[0] || null;
        } catch {
          return null;
        }
      },
      discovery: () => {
        const f = join(home, '.zelvora-lab', 'api-port.json');
        return existsSync(f) ? JSON.parse(readFileSync(f, 'utf8')) : null;
      },
      hostAlive: () => hostPid !== null && alive(hostPid),
      /** Sends `signal` to the host and waits (up to 10 s) for it to end; then stops the service. */
      async stop(signal = 'SIGTERM') {
        if (hostPid && alive(hostPid)) {
          process.kill(hostPid, signal);
          await waitFor('the host to exit', () => !alive(hostPid), 60000, 50).catch(() => {});
        }
        await kill();
      },
      kill,
    };
    // The session starts on the render window while its page may still be loading.
    await waitFor('the page to load', async () => (await host.exec('return document.readyState').catch(() => '')) === 'complete', 60000, 100);
    return host;
  } catch (e) {
    await kill();
    throw e;
  }
}

/** Waits until `fn` run in the page returns a truthy value; resolves to it. */
export function pageWaitFor(host, what, fn, timeoutMs = 60000, stepMs = 100, ...args) {
  return waitFor(what, () => host.exec(fn, ...args).catch(() => null), timeoutMs, stepMs);
}

export { sleep };

/**
 * Starts a private X screen and points this process, and everything it starts from then on, at
 * it: real input and screenshots of one test file then never meet the windows of another file
 * that runs at the same time on the tier's display. `stop()` ends the screen and restores the
 * previous display. The screen never resets: a reset when its last client leaves would drop a
 * host that is connecting at that moment.
 */
export async function ownDisplay(screen = '1920x1080x24') {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((r) => xvfb.on('exit', r));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the X screen did not start within 20 s')), 20000);
    xvfb.stdio[3].setEncoding('utf8');
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the X screen ended at start (${code})`));
    });
  }).catch(async (e) => {
    if (xvfb.exitCode === null) xvfb.kill('SIGKILL');
    await exited;
    throw e;
  });
  const before = { DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY };
  process.env.DISPLAY = `:${number}`;
  delete process.env.XAUTHORITY;
  return {
    display: process.env.DISPLAY,
    async stop() {
      for (const [k, v] of Object.entries(before)) {
        if (v === undefined) delete process.env[k];
        else process.env[k] = v;
      }
      if (xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * Starts a private sound server for one test: its own runtime folder and socket under a temp
 * folder, a null sink (48 kHz stereo) as the default output and a microphone remapped from
 * the sink's monitor. `env` carries the PULSE_SERVER a
 * client needs; `stop()` ends the server by its pid and removes the folder.
 */
export async function startPrivatePulse() {
  const dir = mkdtempSync(join(tmpdir(), 'zl-pulse-'));
  const script = join(dir, 'default.pa');
  writeFileSync(script, [
    `load-module module-native-protocol-unix socket=${dir}/native auth-anonymous=1`,
    'load-module module-null-sink sink_name=zl_null rate=48000 channels=2',
    'set-default-sink zl_null',
    'load-module module-remap-source source_name=zl_mic master=zl_null.monitor',
    'set-default-source zl_mic',
    '',
  ].join('\n'));
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: join(dir, 'run'), PULSE_STATE_PATH: join(dir, 'state') };
  delete env.PULSE_SERVER;
  const child = spawn('pulseaudio', ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--log-target=stderr', '--log-level=error'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((r) => child.on('exit', r));
  const server = `unix:${dir}/native`;
  // Our own child: once reaped its pid may belong to another process, so ask the child object.
  const live = () => child.exitCode === null && child.signalCode === null;
  const stop = async () => {
    if (live()) {
      process.kill(child.pid, 'SIGTERM');
      await Promise.race([exited, sleep(3000)]);
      if (live()) process.kill(child.pid, 'SIGKILL');
      await exited;
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor('the private sound server', () => {
      if (child.exitCode !== null) throw new Error(`pulseaudio exited at start: ${log}`);
      try {
        execFileSync('pactl', ['--server', server, 'info'], { stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    }, 60000, 20);
  } catch (e) {
    await stop();
    throw e;
  }
  return { server, pid: child.pid, env: { PULSE_SERVER: server }, stop };
}

/**
 * Plays into the default sink through pacat, fed by the kernel rather than by this process (its
 * event loop stalls while screenshots are taken): silence from /dev/zero all along, so the sink
 * never goes idle, and while `tone` is true a second stream of a sine at `hz` read from a file.
 * `stop()` ends both players by their pids and removes the file.
 */
export function startTonePlayer(server, { rate = 48000, hz = 440 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-tone-'));
  const file = join(dir, 'tone.f32');
  const n = rate * 30;
  const buf = Buffer.alloc(4 * n);
  for (let i = 0; i < n; i++) buf.writeFloatLE(0.5 * Math.sin((2 * Math.PI * hz * i) / rate), 4 * i);
  writeFileSync(file, buf);
  const procs = new Set();
  const play = (path) => {
    const fd = openSync(path, 'r');
    const child = spawn('pacat', ['--server', server, '--playback', '--raw', '--format=float32le', `--rate=${rate}`,
      '--channels=1', '--latency-msec=20'], { stdio: [fd, 'ignore', 'ignore'] });
    closeSync(fd);
    const done = new Promise((r) => child.on('exit', r));
    procs.add(done);
    return { end: () => { if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM'); return done; } };
  };
  const silence = play('/dev/zero');
  let tone = null;
  return {
    get tone() { return !!tone; },
    set tone(on) {
      if (on && !tone) tone = play(file);
      if (!on && tone) { tone.end(); tone = null; }
    },
    async stop() {
      tone?.end();
      silence.end();
      await Promise.all(procs);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
