// The agent interface of the real host, as an outside agent uses it: curl with jq and Python's
// http.client find the port and token in the discovery file, read the mirrors and queue
// commands; the render window runs them. The page's own test tone plays into a private sound
// server's null sink, and the host's capture of that sink analyses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { openSync, closeSync } from 'node:fs';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
import { startDrivenHost, pageWaitFor, startPrivatePulse, ownDisplay } from './driver.mjs';

const TONE_HZ = 1000;

// A shell agent: port and token from the discovery file with jq, the request with curl.
const CURL_AGENT = `set -eu
f="$HOME/.zelvora-lab/api-port.json"
port=$(jq -r .port "$f"); token=$(jq -r .token "$f")
method=$1; path=$2; shift 2
curl -sS -X "$method" -H "Authorization: Bearer $token" "$@" "http://127.0.0.1:$port$path"`;

// A Python agent doing the same with the standard library's http.client.
const PY_AGENT = `import http.client, json, os, sys
d = json.load(open(os.path.join(os.environ["HOME"], ".zelvora-lab", "api-port.json")))
c = http.client.HTTPConnection("127.0.0.1", d["port"], timeout=60)
body = sys.argv[3] if len(sys.argv) > 3 else None
c.request(sys.argv[1], sys.argv[2], body=body, headers={"Authorization": "Bearer " + d["token"], "Content-Type": "application/json"})
r = c.getresponse()
print(json.dumps({"status": r.status, "body": r.read().decode()}))`;

test('an outside agent reads the scene, queues every kind and sees each one run', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  // Silence into the sink all along, so the sink never idles and capture starts at once.
  const fd = openSync('/dev/zero', 'r');
  const silence = spawn('pacat', ['--server', pulse.server, '--playback', '--raw', '--format=s16le', '--rate=48000',
    '--channels=2', '--latency-msec=20'], { stdio: [fd, 'ignore', 'ignore'] });
  closeSync(fd);
  const silenceDone = new Promise((r) => silence.on('exit', r));
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const env = { ...process.env, HOME: home.dir };
    const curl = (method, path, ...args) => JSON.parse(execFileSync('sh', ['-c', CURL_AGENT, 'agent', method, path, ...args], { env, encoding: 'utf8' }));
    const py = (method, path, body) => {
      const r = JSON.parse(execFileSync('python3', ['-c', PY_AGENT, method, path, ...(body === undefined ? [] : [JSON.stringify(body)])], { env, encoding: 'utf8' }));
      return { status: r.status, json: JSON.parse(r.body) };
    };

    // The booted scene is in the mirror.
    const booted = await waitFor('the first state push', () => curl('GET', '/api/state'), 60000, 50);
    const stack0 = curl('GET', '/api/state/stack');
    assert.equal(booted.type, 'fractal-phyllotaxis');

    // apply (curl), undo and redo (Python), each seen in /api/state and /api/state/stack.
    const applied = { ...booted, color: { ...booted.color, hueStart: 0.91 } };
    assert.deepEqual(curl('POST', '/api/state/apply', '--data-binary', JSON.stringify(applied)), { status: 'queued', kind: 'apply' });
    await waitFor('the applied scene in the mirror', () => curl('GET', '/api/state').color.hueStart === 0.91, 60000, 50);
    const stack1 = await waitFor('the apply in the stack', () => {
      const s = curl('GET', '/api/state/stack');
      return s.undo === stack0.undo + 2 && s;
    }, 60000, 50);
    assert.deepEqual(stack1, { undo: stack0.undo + 2, redo: 0, canUndo: true, canRedo: false });
    for (let i = 0; i < 2; i++) assert.equal(py('POST', '/api/state/undo').status, 202);
    await waitFor('the undos in the mirror', () => {
      const s = curl('GET', '/api/state/stack');
      return s.redo === 2 && curl('GET', '/api/state').color.hueStart === booted.color.hueStart;
    }, 60000, 50);
    assert.deepEqual(py('POST', '/api/state/redo'), { status: 202, json: { status: 'queued', kind: 'redo' } });
    await waitFor('the redo in the mirror', () => curl('GET', '/api/state/stack').redo === 1, 60000, 50);

    // The rest, seen through the page.
    await host.exec(() => {
      window.__agentWarnings = [];
      const warn = console.warn;
      console.warn = (...a) => { window.__agentWarnings.push(a.map(String).join(' ')); warn(...a); };
    });
    curl('POST', '/api/state/tab', '--data', 'camera');
    await pageWaitFor(host, 'the camera tab', () => window.__zelv.ui.currentTab() === 'camera', 60000);
    curl('POST', '/api/state/scroll', '--data', '{"target":"color:hueStart"}');
    await pageWaitFor(host, 'the scroll to the colour slider', () => window.__zelv.ui.currentTab() === 'visual', 60000);
    const controlsWindow = () => {
      try {
        // --all: xdotool's search otherwise matches any one of its conditions.
        return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(host.pid), '--name', '^Zelvora Lab — Controls$'], { encoding: 'utf8' }).trim();
      } catch {
        return '';
      }
    };
    // The window commands' host calls, as the page makes them.
    await host.execAsync(async () => {
      window.__agentCalls = [];
      const [agent, rt] = [await import('/scripts/agent/agent-api.js'), await import('/scripts/core/runtime.js')];
      agent.setAgentHooks({
        invoke: (cmd, args) => rt.invoke(cmd, args).then(
          (v) => { window.__agentCalls.push(`${cmd} → ${JSON.stringify(v)}`); return v; },
          (e) => { window.__agentCalls.push(`${cmd} ✗ ${e}`); throw e; }),
      });
    });
    curl('POST', '/api/window/detach');
    await waitFor('the control panel window', () => controlsWindow() !== '', 60000, 100);
    curl('POST', '/api/window/reattach');
    await waitFor('the control panel window to close', () => controlsWindow() === '', 60000, 100);
    const calls = await pageWaitFor(host, 'the reattach', () => window.__agentCalls.length === 2 && window.__agentCalls, 60000);
    assert.deepEqual(calls, ['open_controls_window → null', 'close_controls_window → null']);
    for (const [path, body] of [['/api/audio/band/save', { name: 'Bass', key: 'color:hueStart' }], ['/api/audio/band/apply', { name: 'Bass', key: 'color:hueStart' }]]) {
      assert.deepEqual(py('POST', path, body), { status: 202, json: { status: 'queued' } });
    }
    assert.equal(py('POST', '/api/audio/heal', {}).status, 202);
    await pageWaitFor(host, 'the band commands', () => window.__agentWarnings.filter((w) => /^\[agent-api\] band(Save|Apply):/.test(w)).length === 2, 60000);

    // System audio on, as the user picks it; then the page's 1000 Hz tone, queued by the agent.
    curl('POST', '/api/state/tab', '--data', '"source"');
    await pageWaitFor(host, 'the source tab', () => window.__zelv.ui.currentTab() === 'source', 60000);
    await host.click('#audiosource option[value="system"]');
    await waitFor('the capture', () => curl('GET', '/api/audio/status').active, 60000, 100);
    assert.deepEqual(curl('POST', '/api/audio/tone', '--data', JSON.stringify({ freqHz: TONE_HZ, bpm: 0, gain: 0.5 })), { status: 'queued', kind: 'audio.tone' });
    let last = null;
    const live = await waitFor('the tone in the live snapshot', () => {
      const s = (last = curl('GET', '/api/audio/snapshot'));
      return s && s.source === 'system' && Math.abs(s.pitchHz - TONE_HZ) < 0.02 * TONE_HZ && s;
    }, 60000, 50).catch(async (e) => {
      const page = await host.exec(() => ({ tone: window.__zelv.audio.toneInfo(), warnings: window.__agentWarnings }));
      throw new Error(`${e.message}: last ${JSON.stringify(last)}, page ${JSON.stringify(page)}`);
    });
    assert.equal(live.active, true);

    // A reader paging every 500 ms from the last sequence number hears the tone and loses
    // nothing while it keeps up: each page starts right after the one before. A page marks a gap
    // only when the ring of the newest 256 frames really moved past the reader, which a crowded
    // machine can make happen by delaying the reader's next request.
    let since = curl('GET', '/api/audio/frames?max=1').lastSeq;
    const frames = [];
    let gaps = 0;
    const pages = 10;
    const t0 = Date.now();
    for (let i = 1; i <= pages; i++) {
      await new Promise((r) => setTimeout(r, Math.max(0, t0 + 500 * i - Date.now()))); // the reader's cadence
      const page = curl('GET', `/api/audio/frames?since=${since}`);
      const first = page.frames[0]?.seq;
      if (page.dropped) {
        gaps++;
        assert.equal(page.frames.length, 256, 'a gap is reported only with the whole ring in the page');
        assert.ok(first > since + 1, `a gap is reported only when the ring passed ${since}: it starts at ${first}`);
      } else if (page.frames.length) {
        assert.equal(first, since + 1, 'a page without a gap starts right after the last one read');
      }
      for (let k = 1; k < page.frames.length; k++) assert.equal(page.frames[k].seq, page.frames[k - 1].seq + 1);
      frames.push(...page.frames);
      since = page.lastSeq;
    }
    const inTune = frames.filter((f) => Math.abs(f.pitchHz - TONE_HZ) <= 0.02 * TONE_HZ).length;
    console.log(`frames paged: ${frames.length} in ${pages} pages over ${Date.now() - t0} ms, in tune ${inTune} (${((100 * inTune) / frames.length).toFixed(1)} %), pages with a gap ${gaps}`);
    // How many frames the capture makes in the 5 s is the machine's share (bench/audio/); enough
    // of them must come to judge the pitch.
    assert.ok(frames.length >= 10, `${frames.length} frames in 5 s`);
    assert.ok(inTune >= 0.8 * frames.length, `${inTune} of ${frames.length} frames within 2 % of ${TONE_HZ} Hz`);

    // Tone off: the peak falls under 10. How soon after the stop runs is printed; the half-second
    // target is a figure for a quiet machine, not a pass mark for a loaded one.
    await host.exec(() => {
      window.__toneStoppedAt = null;
      const z = window.__zelv;
      const poll = () => { if (z.audio.toneInfo() === null) window.__toneStoppedAt = Date.now(); else setTimeout(poll, 5); };
      poll();
    });
    const queuedAt = Date.now();
    assert.deepEqual(curl('POST', '/api/audio/tone/stop', '--data', 'x'), { status: 'queued', kind: 'audio.toneStop' });
    const quietAt = await waitFor('the peak to fall', () => {
      const f = curl('GET', '/api/audio/frames?max=1');
      return f.lastSeq && curl('GET', `/api/audio/frames?since=${f.lastSeq - 1}`).frames[0]?.peak < 10 && Date.now();
    }, 60000, 10);
    const stoppedAt = await host.exec(() => window.__toneStoppedAt);
    console.log(`tone stop: executed ${stoppedAt - queuedAt} ms after queuing, peak < 10 ${quietAt - stoppedAt} ms after execution`);
    assert.ok(stoppedAt !== null && quietAt >= stoppedAt, 'the peak fell after the stop ran');
    assert.deepEqual(curl('GET', '/api/state/pending'), []);
  } finally {
    await host?.stop();
    if (silence.exitCode === null && silence.signalCode === null) process.kill(silence.pid, 'SIGTERM');
    await silenceDone;
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});
