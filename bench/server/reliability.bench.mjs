// The page server under load and faults, against the bench server (the page server alone with
// its /api routes): a legit client while 600 (and 1,200) slow request heads and as many idle
// connections are held and reopened, a legit client and the studio's own page beside 4,000
// silent sockets that reconnect, readers that pause between bursts while the cap is full and a
// steady reader below the floor rate alone, while 600 clients ask for a large page file 12 times each
// and never read, and while 600 clients trickle request bodies, with and without the token;
// 2,000 connections at once under a 1024-descriptor limit, and the descriptors of an idle real
// host; 500 concurrent 4 MiB store writes and the server's memory; writers killed with SIGKILL
// mid-write and what the next start leaves; saves while a 300 MiB export is in memory;
// files-API writers killed and what the next write of each file leaves; 24 concurrent 4 MiB
// state mirrors retried at two paces, 8 crash-recovery reads of a 4 MiB file and 24 4 MiB
// agreement posts, and the memory each takes and leaves; store writes while file panels wait
// for their user; the real host ended by SIGTERM and what it leaves. Figures only.
import { spawn } from 'node:child_process';
import net from 'node:net';
import http from 'node:http';
import { join } from 'node:path';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const BIN = join(root, process.env.BUILD_DIR || 'build/dev', 'zl_bench_server');
const KILLS = Number(process.env.ZL_BENCH_KILLS || 50);

if (!existsSync(BIN)) {
  console.log(`reliability bench: ${BIN} not built`);
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'zl-reliability-'));
const site = join(work, 'site');
const home = join(work, 'home');
const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

/** A fresh frontend root and HOME for one scenario. */
function mkdirs() {
  for (const d of [site, home]) {
    rmSync(d, { recursive: true, force: true });
    mkdirSync(d, { recursive: true });
  }
  writeFileSync(join(site, 'index.html'), '<!doctype html><title>bench</title>');
  writeFileSync(join(site, 'file.txt'), 'x'.repeat(4096));
}

/** Starts the bench server; `limit` runs it under that descriptor limit, `extra` are further arguments. Resolves {port, pid, proc}. */
function startServer(limit, extra = [], folder = site) {
  return new Promise((resolve, reject) => {
    const args = limit ? ['-c', `ulimit -n ${limit} && exec "$0" "$1"`, BIN, folder] : [folder, ...extra];
    const proc = spawn(limit ? 'bash' : BIN, args, {
      env: { ...process.env, HOME: home, ZELVORA_LAB_LOG: 'error' },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    children.add(proc);
    proc.on('exit', () => children.delete(proc));
    let out = '';
    const timer = setTimeout(() => reject(new Error('server did not start')), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ port: Number(line), pid: proc.pid, proc });
      }
    });
  });
}

function stop(server) {
  return new Promise((resolve) => {
    if (server.proc.exitCode !== null || server.proc.signalCode) return resolve();
    server.proc.once('exit', resolve);
    server.proc.kill('SIGKILL');
  });
}

function token() {
  return JSON.parse(readFileSync(join(home, '.zelvora-lab', 'api-port.json'), 'utf8')).token;
}

function rssKiB(pid, field = 'VmRSS') {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`));
  return m ? Number(m[1]) : 0;
}

/** One request on a fresh connection: resolves {status, ms} or {status: 0} on error/time-out. */
function request(port, { method = 'GET', path = '/index.html', body = null, headers = {}, timeout = 30000 } = {}) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const req = http.request({ host: '127.0.0.1', port, method, path, agent: false, headers, timeout }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0 }));
      res.on('error', () => resolve({ status: 0, ms: performance.now() - t0 }));
    });
    req.on('timeout', () => req.destroy(Object.assign(new Error('timeout'), { code: 'timeout' })));
    req.on('error', (e) => resolve({ status: 0, ms: performance.now() - t0, error: e.code }));
    if (body) req.end(body);
    else req.end();
  });
}

/**
 * Holds `count` connections, opening a new one whenever one is closed, until `stop()`.
 * `onConnect(socket)` runs as each connects; what it returns (a function) runs once when that
 * socket closes or the pool stops. `reopened` counts the connections opened again.
 */
function reconnectingPool(port, count, onConnect = () => {}) {
  const sockets = new Map(); // socket -> its clean-up, once connected
  let stopped = false;
  let reopened = 0;
  const cleanUp = (s) => {
    const end = sockets.get(s);
    sockets.set(s, null);
    if (end) end();
  };
  const open = () => {
    if (stopped) return;
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => {
      const end = onConnect(s);
      if (typeof end === 'function') sockets.set(s, end);
    });
    s.on('error', () => {});
    s.on('data', () => {});
    s.on('close', () => {
      cleanUp(s);
      sockets.delete(s);
      if (!stopped) {
        reopened++;
        setImmediate(open);
      }
    });
    sockets.set(s, null);
  };
  for (let i = 0; i < count; i++) open();
  return {
    stop() {
      stopped = true;
      for (const s of sockets.keys()) cleanUp(s);
      for (const s of sockets.keys()) s.destroy();
    },
    get reopened() {
      return reopened;
    },
  };
}

/** Holds `count` connections of a kind: idle, or with a request head begun and never finished. */
function holdConnections(port, count, slowHead) {
  const head = 'GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ';
  return reconnectingPool(port, count, slowHead ? (s) => void s.write(head) : undefined);
}

const until = (ms) => new Promise((r) => setTimeout(r, ms));

/** Connections refused by full listen queues since boot, machine-wide (TcpExt ListenDrops). */
function listenDrops() {
  const lines = readFileSync('/proc/net/netstat', 'utf8').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const names = lines[0].split(/\s+/);
  const values = lines[1].split(/\s+/);
  return Number(values[names.indexOf('ListenDrops')]);
}

async function lockout() {
  for (const count of [600, 1200]) {
    mkdirs();
    const server = await startServer();
    const drops = listenDrops();
    const slow = holdConnections(server.port, count, true);
    const idle = holdConnections(server.port, count, false);
    await until(1000); // let the attack settle in
    let answered = 0;
    const times = [];
    const failed = [];
    for (let i = 0; i < 20; i++) {
      const r = await request(server.port, { timeout: 1000 });
      if (r.status === 200 && r.ms <= 1000) answered++;
      else failed.push(`${r.status || r.error || 'none'} at ${r.ms.toFixed(0)} ms`);
      times.push(r.ms);
    }
    slow.stop();
    idle.stop();
    await stop(server);
    times.sort((a, b) => a - b);
    console.log(`lockout: ${answered}/20 legit requests answered within 1 s while ${count} slow heads and ${count} idle connections were held` +
      ` (median ${times[10].toFixed(1)} ms, worst ${times[19].toFixed(1)} ms${failed.length ? `; missed: ${failed.join(', ')}` : ''};` +
      ` attacker reconnects ${slow.reopened + idle.reopened};` +
      ` listen drops machine-wide ${listenDrops() - drops}; load ${loadAverage()})`);
  }
}

/**
 * Loads the studio's page as a browser does: index.html, then every file its head names (style
 * sheets, scripts, module preloads, the icon), six at a time over kept-alive connections.
 * Resolves {ms, files, failed}.
 */
async function loadPage(port, timeout = 15000) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
  const get = (path) => new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path, agent, timeout }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', () => resolve({ status: 0 }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve({ status: 0 }));
  });
  const t0 = performance.now();
  const index = await get('/index.html');
  const refs = [...(index.text || '').matchAll(/<(?:link|script)[^>]*?(?:href|src)="([^"]+)"/g)]
    .map((m) => `/${m[1].replace(/^\.\//, '')}`);
  const all = await Promise.all(refs.map(get));
  agent.destroy();
  const failed = all.filter((r) => r.status !== 200).length + (index.status === 200 ? 0 : 1);
  return { ms: performance.now() - t0, files: all.length + 1, failed };
}

/** 4,000 sockets that connect, never send and reconnect at once when closed: a legit client and the studio's own page beside them. */
async function silentSockets() {
  const count = 4000;
  const server = await startServer(0, [], root);
  const alone = await loadPage(server.port);
  const silent = holdConnections(server.port, count, false);
  await until(1000); // let the crowd settle in
  let answered = 0;
  const times = [];
  for (let i = 0; i < 20; i++) {
    const r = await request(server.port, { timeout: 1000 });
    if (r.status === 200 && r.ms <= 1000) answered++;
    times.push(r.ms);
  }
  const loads = [];
  for (let i = 0; i < 3; i++) loads.push(await loadPage(server.port));
  silent.stop();
  await stop(server);
  times.sort((a, b) => a - b);
  const page = loads.map((l) => `${l.ms.toFixed(0)} ms${l.failed ? ` (${l.failed} of ${l.files} failed)` : ''}`).join(', ');
  console.log(`silent sockets: ${answered}/20 legit requests answered within 1 s while ${count} silent sockets reconnected` +
    ` (median ${times[10].toFixed(1)} ms, worst ${times[19].toFixed(1)} ms; attacker reconnects ${silent.reopened});` +
    ` the studio's page (${alone.files} files) loads in ${alone.ms.toFixed(0)} ms alone, beside them in ${page}; load ${loadAverage()}`);
}

/**
 * One GET read in bursts: `burst` bytes, then a pause of `pauseMs`, and so on (or at `rate` bytes
 * per second, steadily). Resolves {status, bytes, body, complete, ms} once the reply ends or the
 * connection does.
 */
function burstRead(port, path, { headers = {}, burst = 0, pauseMs = 0, rate = 0 } = {}) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const s = net.connect(port, '127.0.0.1');
    const lines = Object.entries({ Host: '127.0.0.1', ...headers }).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    s.on('connect', () => s.write(`GET ${path} HTTP/1.1\r\n${lines}Connection: close\r\n\r\n`));
    const chunks = [];
    let sinceBreak = 0;
    s.on('data', (c) => {
      chunks.push(c);
      sinceBreak += c.length;
      const rest = rate ? (sinceBreak / rate) * 1000 - (performance.now() - t0) : sinceBreak >= burst && burst ? pauseMs : 0;
      if (rest > 0) {
        if (!rate) sinceBreak = 0;
        s.pause();
        setTimeout(() => s.resume(), rest);
      }
    });
    const done = () => {
      const all = Buffer.concat(chunks);
      const at = all.indexOf('\r\n\r\n');
      const head = all.subarray(0, at < 0 ? 0 : at).toString('latin1');
      const status = Number((head.match(/^HTTP\/1\.1 (\d+)/) || [])[1] || 0);
      const length = Number((head.match(/content-length: (\d+)/i) || [])[1] || -1);
      const body = at < 0 ? Buffer.alloc(0) : all.subarray(at + 4);
      resolve({ status, bytes: body.length, body, complete: body.length === length, ms: performance.now() - t0 });
    };
    s.on('close', done);
    s.on('error', () => {});
  });
}

/**
 * Honest readers that pause: an authorised 20 MiB GET /api/file in 1 MiB bursts with 1 s pauses
 * and a 1.2 MB page file in 256 KiB bursts with 0.7 s pauses while tokenless slow heads and idle
 * sockets keep the cap full; and a steady 32 KiB/s reader of a 1.25 MiB page file alone.
 */
async function pausedReaders() {
  mkdirs();
  const big = Buffer.alloc(20 * 1024 * 1024);
  for (let i = 0; i < big.length; i += 4) big.writeUInt32LE((i * 2654435761) >>> 0, i);
  writeFileSync(join(home, 'download.bin'), big);
  const page = big.subarray(0, 1272972);
  writeFileSync(join(site, 'page.js'), page);
  writeFileSync(join(site, 'slow.js'), big.subarray(0, 1280 * 1024));
  const server = await startServer();
  const auth = { Authorization: `Bearer ${token()}` };
  const slow = holdConnections(server.port, 600, true);
  const idle = holdConnections(server.port, 600, false);
  await until(1000);
  const target = `/api/file?path=${encodeURIComponent(join(home, 'download.bin'))}`;
  const [download, file] = await Promise.all([
    burstRead(server.port, target, { headers: auth, burst: 1024 * 1024, pauseMs: 1000 }),
    burstRead(server.port, '/page.js', { burst: 256 * 1024, pauseMs: 700 }),
  ]);
  slow.stop();
  idle.stop();
  await until(500);
  const steady = await burstRead(server.port, '/slow.js', { rate: 32 * 1024 });
  await stop(server);
  const exact = (r, want) => (r.complete && r.body.equals(want) ? 'complete, byte-exact' : `cut after ${r.bytes} of ${want.length} bytes`);
  console.log(`paused readers beside 600 slow heads and 600 idle sockets: 20 MiB /api/file in 1 MiB bursts, 1 s pauses ${exact(download, big)}` +
    ` (${(download.ms / 1000).toFixed(1)} s); 1.2 MB page file in 256 KiB bursts, 0.7 s pauses ${exact(file, page)} (${(file.ms / 1000).toFixed(1)} s);` +
    ` alone, 1.25 MiB at a steady 32 KiB/s ${exact(steady, big.subarray(0, 1280 * 1024))} (${(steady.ms / 1000).toFixed(1)} s); load ${loadAverage()}`);
}

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

/**
 * Clients that never read their replies (bench/server/stalled_readers.cpp): `count` connections,
 * each with a 1 KiB receive buffer, each sending `pipelined` GETs of `path`, reopened when closed.
 * Resolves once all have sent, with stop() → the number of reconnects.
 */
function stalledReaders(port, count, pipelined, path) {
  const helper = join(root, process.env.BUILD_DIR || 'build/dev', 'zl_stalled_readers');
  const proc = spawn(helper, [String(port), String(count), String(pipelined), path, '300'], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.add(proc);
  proc.on('exit', () => children.delete(proc));
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  const stopped = new Promise((resolve) => proc.on('exit', () => resolve(Number((out.match(/reconnects (\d+)/) || [])[1] || 0))));
  return waitFor(() => out.includes('ready') || proc.exitCode !== null, 60000).then(() => ({
    stop() {
      proc.stdin.end();
      return stopped;
    },
  }));
}

async function stalledReplies() {
  mkdirs();
  // The page's largest file, or one of its size where the build has not vendored it.
  const vendor = join(site, 'scripts', 'vendor');
  mkdirSync(vendor, { recursive: true });
  const three = join(root, 'scripts', 'vendor', 'three.module.js');
  writeFileSync(join(vendor, 'three.module.js'), existsSync(three) ? readFileSync(three) : 'x'.repeat(1272972));
  const server = await startServer();
  const auth = { Authorization: `Bearer ${token()}` };
  const attack = await stalledReaders(server.port, 600, 12, '/scripts/vendor/three.module.js');
  await until(3000); // every slot taken, and every reply written as far as the client lets it
  const rows = [];
  for (const withToken of [false, true]) {
    let answered = 0;
    const times = [];
    const statuses = {};
    for (let i = 0; i < 20; i++) {
      // Without the token, what the page asks for; with it, what an agent asks for.
      const r = await request(server.port, withToken ? { path: '/api/state', headers: auth, timeout: 15000 } : { timeout: 15000 });
      if (r.status === 200 && r.ms <= 1000) answered++;
      times.push(r.ms);
      statuses[r.status] = (statuses[r.status] || 0) + 1;
    }
    times.sort((a, b) => a - b);
    const seen = Object.entries(statuses).map(([k, v]) => `${k === '0' ? 'none' : k} x${v}`).join(', ');
    rows.push(`${withToken ? 'with the token (GET /api/state)' : 'without the token (GET /index.html)'} ${answered}/20` +
      ` (median ${times[10].toFixed(1)} ms, worst ${times[19].toFixed(1)} ms; statuses ${seen})`);
  }
  const reconnects = await attack.stop();
  await stop(server);
  console.log(`stalled replies (600 clients, 1 KiB receive buffer, 12 pipelined GET /scripts/vendor/three.module.js, never reading):` +
    ` legit requests answered within 1 s ${rows.join('; ')}; attacker reconnects ${reconnects}; load ${loadAverage()}`);
}

async function descriptors() {
  mkdirs();
  const server = await startServer(1024);
  const runs = [];
  for (let run = 0; run < 4; run++) {
    const all = await Promise.all(Array.from({ length: 2000 }, () => request(server.port, { path: '/file.txt', timeout: 30000 })));
    const count = (s) => all.filter((r) => r.status === s).length;
    runs.push({ ok: count(200), notFound: count(404), busy: count(503), failed: count(0) });
  }
  await stop(server);
  for (const [i, r] of runs.entries()) {
    console.log(`descriptors (ulimit -n 1024, 2,000 connections, run ${i + 1}): 200 ${r.ok}, 404 ${r.notFound}, 503 ${r.busy}, no answer ${r.failed}`);
  }
}

async function memory() {
  mkdirs();
  const server = await startServer();
  const auth = { Authorization: `Bearer ${token()}` };
  const body = Buffer.alloc(4 * 1024 * 1024, 'm');
  const start = rssKiB(server.pid);
  let peak = start;
  const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(server.pid)); }, 20);
  const all = await Promise.all(Array.from({ length: 500 }, (_, i) =>
    request(server.port, { method: 'PUT', path: `/api/store?key=mem${i}.v1`, body, headers: auth, timeout: 120000 })));
  clearInterval(sampler);
  peak = Math.max(peak, rssKiB(server.pid, 'VmHWM'));
  // Give the last replies' memory a moment to go back, then measure.
  let end = rssKiB(server.pid);
  for (let i = 0; i < 20 && end - start > 200 * 1024; i++) {
    await until(100);
    end = rssKiB(server.pid);
  }
  const ok = all.filter((r) => r.status === 200).length;
  const busy = all.filter((r) => r.status === 503).length;
  await stop(server);
  const mb = (k) => (k / 1024).toFixed(0);
  console.log(`memory (500 x 4 MiB concurrent store writes): start ${mb(start)} MB, peak ${mb(peak)} MB, end ${mb(end)} MB` +
    ` (end - start ${mb(end - start)} MB); 200 ${ok}, 503 busy ${busy}, other ${500 - ok - busy}`);
}

function storeState() {
  const dir = join(home, '.zelvora-lab', 'store');
  let torn = 0;
  let stray = 0;
  if (!existsSync(dir)) return { torn, stray };
  for (const name of readdirSync(dir)) {
    if (name.endsWith('.tmp')) {
      stray++;
      continue;
    }
    // Each value is one letter repeated, 64 KiB to 1 MiB long: anything else is torn.
    const bytes = readFileSync(join(dir, name));
    const whole = bytes.length > 0 && bytes.length % 65536 === 0 && bytes.every((b) => b === bytes[0]);
    if (!whole) torn++;
  }
  return { torn, stray };
}

async function kills() {
  mkdirs();
  let torn = 0;
  let strayBeforeStart = 0;
  let strayAfterStart = 0;
  for (let round = 0; round < KILLS; round++) {
    const server = await startServer();
    // The start has removed what dead writers left: count what is still there.
    strayAfterStart += storeState().stray;
    const auth = { Authorization: `Bearer ${token()}` };
    const writes = Array.from({ length: 24 }, (_, i) => {
      const size = 65536 * (1 + ((round + i) % 16));
      const body = Buffer.alloc(size, 97 + ((round + i) % 26));
      return request(server.port, { method: 'PUT', path: `/api/store?key=k${i % 6}.v1`, body, headers: auth, timeout: 5000 });
    });
    await until(5 + (round * 7) % 40);
    await stop(server);
    await Promise.all(writes);
    const state = storeState();
    torn += state.torn;
    strayBeforeStart += state.stray;
  }
  const last = await startServer();
  strayAfterStart += storeState().stray;
  await stop(last);
  console.log(`kill -9 during writes (${KILLS} kills): torn files ${torn}, stray siblings left by the kills ${strayBeforeStart},` +
    ` stray siblings after the next start ${strayAfterStart}`);
}

// --- Saves beside a large upload, files-API writers killed, JSON bodies and memory ---

/** Starts a request whose body is sent by the caller: resolves {req, done} (done → {status, body}). */
function openUpload(port, { method, path, headers, length }) {
  let settle;
  const done = new Promise((r) => { settle = r; });
  const req = http.request({ host: '127.0.0.1', port, method, path, agent: false,
    headers: { ...headers, 'Content-Length': String(length) }, timeout: 300000 }, (res) => {
    let text = '';
    res.setEncoding('utf8');
    res.on('data', (d) => { text += d; });
    res.on('end', () => settle({ status: res.statusCode, body: text }));
    res.on('error', () => settle({ status: 0, body: '' }));
  });
  req.on('timeout', () => req.destroy(new Error('timeout')));
  req.on('error', () => settle({ status: 0, body: '' }));
  return { req, done };
}

const writeAll = (req, bytes) => new Promise((resolve) => (req.write(bytes) ? resolve() : req.once('drain', resolve)));

/** Waits for cond() with a generous deadline; false when it never held. */
async function waitFor(cond, ms = 60000) {
  for (const end = Date.now() + ms; !cond();) {
    if (Date.now() > end) return false;
    await until(20);
  }
  return true;
}

async function exportSaves() {
  mkdirs();
  const server = await startServer();
  const auth = { Authorization: `Bearer ${token()}` };
  const size = 300 * 1024 * 1024;
  const start = rssKiB(server.pid);
  const upload = openUpload(server.port, { method: 'PUT', path: '/api/export/png/file?name=big.png', headers: auth, length: size });
  const piece = Buffer.alloc(4 * 1024 * 1024, 'p');
  let sent = 0;
  for (; sent + piece.length < size; sent += piece.length) await writeAll(upload.req, piece);
  // All but the last piece sent: the export is in flight once the server holds most of it.
  const held = await waitFor(() => rssKiB(server.pid) - start > 250 * 1024);
  const value = Buffer.alloc(16 * 1024, 's');
  const snapshot = JSON.stringify({ state: { type: 'fractal-phyllotaxis', seed: 42, params: { a: 1 } }, stack: [] });
  const [stores, recoveries, states] = await Promise.all([
    Promise.all(Array.from({ length: 100 }, (_, i) =>
      request(server.port, { method: 'PUT', path: `/api/store?key=save${i}.v1`, body: value, headers: auth }))),
    Promise.all(Array.from({ length: 20 }, () =>
      request(server.port, { method: 'PUT', path: '/api/state/crash-recovery', body: snapshot, headers: auth }))),
    Promise.all(Array.from({ length: 20 }, () =>
      request(server.port, { method: 'POST', path: '/api/state', body: snapshot, headers: auth }))),
  ]);
  upload.req.end(piece.subarray(0, size - sent));
  const exported = await upload.done;
  const peak = rssKiB(server.pid, 'VmHWM');
  await stop(server);
  const count = (all, s) => all.filter((r) => r.status === s).length;
  const row = (name, all) => `${name} 200 ${count(all, 200)}/${all.length} (503 ${count(all, 503)})`;
  console.log(`saves beside a 300 MiB export in flight${held ? '' : ' (not seen held)'}: ${row('store writes', stores)}, ` +
    `${row('crash-recovery writes', recoveries)}, ${row('POST /api/state', states)}; export ${exported.status}; ` +
    `peak ${(peak / 1024).toFixed(0)} MB`);
}

/** Hidden write siblings (".<name>~<pid>-<n>.tmp", or the older ".zl-put-" form) and their bytes. */
function strayFiles(dir) {
  let count = 0;
  let bytes = 0;
  for (const name of existsSync(dir) ? readdirSync(dir) : []) {
    if (name.startsWith('.') && name.endsWith('.tmp')) {
      count++;
      bytes += statSync(join(dir, name)).size;
    }
  }
  return { count, bytes };
}

async function putKills() {
  mkdirs();
  const folder = join(home, 'Videos');
  mkdirSync(folder, { recursive: true });
  const targets = Array.from({ length: 6 }, (_, i) => join(folder, `clip${i}.bin`));
  const put = (port, auth, target, body, timeout) =>
    request(port, { method: 'PUT', path: `/api/file?path=${encodeURIComponent(target)}`, body, headers: auth, timeout });
  let most = { count: 0, bytes: 0 };
  // What the start's sweep leaves of the writers the kill before it ended.
  let afterStart = 0;
  for (let round = 0; round < KILLS; round++) {
    const server = await startServer();
    if (round > 0) afterStart += strayFiles(folder).count;
    const auth = { Authorization: `Bearer ${token()}` };
    const writes = Array.from({ length: 12 }, (_, i) => {
      const body = Buffer.alloc(256 * 1024 * (1 + ((round + i) % 8)), 97 + (i % 26));
      return put(server.port, auth, targets[i % targets.length], body, 5000);
    });
    await until(5 + (round * 7) % 40);
    await stop(server);
    await Promise.all(writes);
    const now = strayFiles(folder);
    if (now.count > most.count) most = now;
  }
  const killed = strayFiles(folder);
  const server = await startServer();
  afterStart += strayFiles(folder).count;
  const auth = { Authorization: `Bearer ${token()}` };
  const next = await Promise.all(targets.map((t) => put(server.port, auth, t, 'next', 30000)));
  await stop(server);
  const after = strayFiles(folder);
  const mb = (b) => (b / (1024 * 1024)).toFixed(1);
  console.log(`kill -9 during files-API writes (${KILLS} kills, 6 targets): stray siblings after the last kill ${killed.count}` +
    ` (${mb(killed.bytes)} MB; most at once ${most.count}), left by the start after each kill ${afterStart} in all,` +
    ` after the next write of each target ${after.count}` +
    ` (${next.filter((r) => r.status === 200).length}/6 written)`);
}

/** A settings-snapshot-like JSON text of about `bytes` bytes. */
function snapshotText(bytes) {
  const parts = [];
  let size = 40;
  for (let i = 0; size < bytes - 120; i++) {
    const p = `"param${i}":{"v":0.123,"min":0,"max":1,"on":true,"label":"p${i}"}`;
    parts.push(p);
    size += p.length + 1;
  }
  return `{"state":{"type":"fractal-phyllotaxis","params":{${parts.join(',')}}},"stack":[]}`;
}

/** 24 clients that post 4 MiB state mirrors and send again `pace` ms after each 503: the server's peak memory. */
async function jsonMemory() {
  for (const pace of [1000, 200]) {
    mkdirs();
    const server = await startServer();
    const auth = { Authorization: `Bearer ${token()}`, 'Content-Type': 'application/json' };
    const body = Buffer.from(snapshotText(4 * 1024 * 1024 - 1024));
    const start = rssKiB(server.pid);
    let peak = start;
    const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(server.pid)); }, 20);
    let busy = 0;
    const t0 = performance.now();
    // The page sends again after a 503's Retry-After (1 s); an impatient client sooner.
    const all = await Promise.all(Array.from({ length: 24 }, async () => {
      for (let tries = 0; tries < 600; tries++) {
        const r = await request(server.port, { method: 'POST', path: '/api/state', body, headers: auth, timeout: 120000 });
        if (r.status !== 503) return r;
        busy++;
        await until(pace);
      }
      return { status: 503 };
    }));
    const seconds = (performance.now() - t0) / 1000;
    clearInterval(sampler);
    peak = Math.max(peak, rssKiB(server.pid, 'VmHWM'));
    let end = rssKiB(server.pid);
    // The last reply's share of the budget goes once it is sent: give that a moment.
    for (let i = 0; i < 30 && end - start > 16 * 1024; i++) {
      await until(100);
      end = rssKiB(server.pid);
    }
    await stop(server);
    const mb = (k) => (k / 1024).toFixed(0);
    console.log(`24 x 4 MiB POST /api/state at once, retried ${pace} ms after a 503: start ${mb(start)} MB, peak ${mb(peak)} MB` +
      ` (peak - start ${mb(peak - start)} MB; budget 256 MiB), kept ${mb(end)} MB (kept - start ${mb(end - start)} MB);` +
      ` 200 ${all.filter((r) => r.status === 200).length}/24 in ${seconds.toFixed(1)} s after ${busy} busy replies`);
  }
}

// ---- slow bodies, JSON routes' memory, an idle host's descriptors ---------------------------

/** Holds `count` clients that each send a body of 100,000 bytes one byte every 5 s, reconnecting when closed. */
function trickleBodies(port, count, headers) {
  const head = `PUT /api/store?key=x HTTP/1.1\r\nHost: 127.0.0.1\r\n${headers}Content-Length: 100000\r\n\r\n`;
  return reconnectingPool(port, count, (s) => {
    s.write(head);
    const timer = setInterval(() => s.write('b'), 5000);
    return () => clearInterval(timer);
  });
}

async function slowBodies() {
  for (const withToken of [false, true]) {
    mkdirs();
    const server = await startServer();
    const auth = { Authorization: `Bearer ${token()}` };
    const attack = trickleBodies(server.port, 600, withToken ? `Authorization: Bearer ${auth.Authorization.slice(7)}\r\n` : '');
    await until(3000); // every slot taken, and past the first seconds of each body
    let answered = 0;
    const times = [];
    for (let i = 0; i < 20; i++) {
      // The page's own requests and an agent's, in turn.
      const r = await request(server.port, i % 2 ? { path: '/api/state', headers: auth, timeout: 15000 } : { timeout: 15000 });
      if (r.status === 200 && r.ms <= 1000) answered++;
      times.push(r.ms);
    }
    attack.stop();
    await stop(server);
    times.sort((a, b) => a - b);
    console.log(`slow bodies (600 clients ${withToken ? 'with' : 'without'} the token, 1 byte per 5 s): ${answered}/20 legit requests answered within 1 s` +
      ` (median ${times[10].toFixed(1)} ms, worst ${times[19].toFixed(1)} ms; attacker reconnects ${attack.reopened})`);
  }
}

/** Sends `count` requests at once and prints the server's peak and kept memory. */
async function routeMemory(server, label, count, make) {
  const start = rssKiB(server.pid);
  let peak = start;
  const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(server.pid)); }, 20);
  const all = await Promise.all(Array.from({ length: count }, () => request(server.port, { ...make(), timeout: 120000 })));
  clearInterval(sampler);
  peak = Math.max(peak, rssKiB(server.pid, 'VmHWM'));
  let end = rssKiB(server.pid);
  for (let i = 0; i < 30 && end - start > 16 * 1024; i++) {
    await until(100);
    end = rssKiB(server.pid);
  }
  const mb = (k) => (k / 1024).toFixed(0);
  const statuses = {};
  for (const r of all) statuses[r.status] = (statuses[r.status] || 0) + 1;
  console.log(`${label}: start ${mb(start)} MB, peak ${mb(peak)} MB, kept ${mb(end)} MB (kept - start ${mb(end - start)} MB);` +
    ` statuses ${Object.entries(statuses).map(([k, v]) => `${k} x${v}`).join(', ')}`);
}

async function jsonRoutes() {
  const text = snapshotText(4 * 1024 * 1024 - 1024);
  {
    mkdirs();
    mkdirSync(join(home, '.zelvora-lab', 'state'), { recursive: true });
    writeFileSync(join(home, '.zelvora-lab', 'state', 'last-known-good.json'), text);
    const server = await startServer();
    const auth = { Authorization: `Bearer ${token()}` };
    await routeMemory(server, '8 x GET /api/state/crash-recovery of a 4 MiB file at once', 8,
      () => ({ path: '/api/state/crash-recovery', headers: auth }));
    await stop(server);
  }
  {
    mkdirs();
    const server = await startServer();
    const auth = { Authorization: `Bearer ${token()}` };
    const body = Buffer.from(text.replace(/^\{/, '{"version":3,'));
    await routeMemory(server, '24 x 4 MiB POST /api/eula/accept at once', 24,
      () => ({ method: 'POST', path: '/api/eula/accept', body, headers: auth }));
    const big = Buffer.from(snapshotText(7 * 1024 * 1024));
    const answers = [];
    for (let i = 0; i < 3; i++) {
      const r = await request(server.port, { method: 'POST', path: '/api/export/png', body: big, headers: auth, timeout: 120000 });
      answers.push(r.status);
    }
    console.log(`7 MiB POST /api/export/png on an idle host, 3 tries: ${answers.join(', ')}`);
    await stop(server);
  }
}

/** The real host (its own X screen) once its page has loaded and it sits idle: its open descriptors. */
async function idleDescriptors() {
  const { startHost, tempHome } = await import('../../tests/e2e/support.mjs');
  const { ownDisplay } = await import('../../tests/e2e/driver.mjs');
  const screen = await ownDisplay('1600x1000x24');
  const home = tempHome();
  let host;
  try {
    host = await startHost(home.dir);
    const fds = () => readdirSync(`/proc/${host.child.pid}/fd`).length;
    // The page loads its files; then the host idles. Sampled for 20 s, the last figure kept.
    let most = 0;
    let now = 0;
    for (const end = Date.now() + 20000; Date.now() < end;) {
      now = fds();
      most = Math.max(most, now);
      await until(250);
    }
    console.log(`idle real host: ${now} open descriptors 20 s after its window showed (most seen ${most})`);
  } finally {
    await host?.stop();
    home.remove();
    await screen.stop();
  }
}

// ---- file panels and SIGTERM --------------------------------------------------------------

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
const worst = (xs) => Math.max(...xs);

/** A GET that stays open until answered or destroyed: {done: Promise<{status, ms}>, destroy}. */
function heldRequest(port, path, headers) {
  const t0 = performance.now();
  let req;
  const done = new Promise((resolve) => {
    req = http.request({ host: '127.0.0.1', port, path, agent: false, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t0 }));
      res.on('error', () => resolve({ status: 0, ms: performance.now() - t0 }));
    });
    req.on('error', () => resolve({ status: 0, ms: performance.now() - t0 }));
    req.end();
  });
  return { done, destroy: () => req.destroy() };
}

/** Twelve panel requests that the user never answers, then store writes while they wait. */
async function panels() {
  mkdirs();
  const server = await startServer(0, ['--held-panel']);
  const auth = { Authorization: `Bearer ${token()}` };
  // Twelve at once, each on its own connection, none given up by its client.
  const asked = Array.from({ length: 12 }, (_, i) => heldRequest(server.port,
    i % 2 ? '/api/dialog/save?suggested=frame.png&ext=png' : '/api/dialog/open?ext=json', auth));
  const replies = [];
  for (const a of asked) a.done.then((r) => replies.push(r));
  const t0 = performance.now();
  while (replies.length < 11 && performance.now() - t0 < 10000) await until(10);
  const refused = replies.filter((r) => r.status === 409);
  const pending = asked.length - replies.length;
  const one = [];
  for (let i = 0; i < 20; i++) {
    one.push(await request(server.port, { method: 'PUT', path: `/api/store?key=panel${i}.v1`, body: 'v', headers: auth, timeout: 30000 }));
  }
  const together = await Promise.all(Array.from({ length: 24 }, (_, i) =>
    request(server.port, { method: 'PUT', path: `/api/store?key=panelAll${i}.v1`, body: 'v', headers: auth, timeout: 30000 })));
  const writes = [...one, ...together];
  const inTime = writes.filter((r) => r.status === 200 && r.ms <= 1000).length;
  for (const a of asked) a.destroy();
  await stop(server);
  console.log(`panels: 12 panel requests, ${pending} left waiting for its user, ${refused.length} answered 409 at once` +
    ` (median ${median(refused.map((r) => r.ms)).toFixed(1)} ms); meanwhile ${inTime}/${writes.length} store writes answered within 1 s` +
    ` (20 one by one: median ${median(one.map((r) => r.ms)).toFixed(1)} ms, worst ${worst(one.map((r) => r.ms)).toFixed(1)} ms;` +
    ` 24 at once: worst ${worst(together.map((r) => r.ms)).toFixed(1)} ms)`);
}

/** The real host (its own X screen) ended by SIGTERM: its exit code and the state files it leaves. */
async function sigterm() {
  const runs = Number(process.env.ZL_BENCH_SIGTERM_RUNS || 3);
  const { startHost, tempHome } = await import('../../tests/e2e/support.mjs');
  const { ownDisplay } = await import('../../tests/e2e/driver.mjs');
  const screen = await ownDisplay('1600x1000x24');
  const results = [];
  try {
    for (let i = 0; i < runs; i++) {
      const home = tempHome();
      let host;
      try {
        host = await startHost(home.dir);
        const put = await host.api('PUT', '/api/state/crash-recovery', '{"bench":true}');
        const data = join(home.dir, '.zelvora-lab');
        const t0 = performance.now();
        host.child.kill('SIGTERM');
        const outcome = await host.exited;
        results.push({
          code: outcome.code,
          ms: performance.now() - t0,
          discovery: existsSync(join(data, 'api-port.json')),
          recovery: put.status === 200 && existsSync(join(data, 'state', 'last-known-good.json')),
        });
      } finally {
        await host?.stop();
        home.remove();
      }
    }
  } finally {
    await screen.stop();
  }
  const count = (f) => results.filter(f).length;
  console.log(`SIGTERM (${runs} real hosts): exit code 0 in ${count((r) => r.code === 0)}/${runs},` +
    ` discovery file left ${count((r) => r.discovery)}/${runs}, recovery file left ${count((r) => r.recovery)}/${runs};` +
    ` signal to exit median ${median(results.map((r) => r.ms)).toFixed(0)} ms, worst ${worst(results.map((r) => r.ms)).toFixed(0)} ms`);
}

// ZL_BENCH_ONLY=descriptors (a comma-separated list) runs some of the scenarios.
const only = (process.env.ZL_BENCH_ONLY || '').split(',').filter(Boolean);
for (const [name, run] of Object.entries({ lockout, silentSockets, pausedReaders, stalledReplies, slowBodies, descriptors, idleDescriptors, memory, kills, exportSaves, putKills, jsonMemory, jsonRoutes, panels, sigterm })) {
  if (only.length === 0 || only.includes(name)) await run();
}
process.exit(0);
