// Byte channels inside the real host: whichever way a channel ends (its feed disarmed, a start
// that failed, the page closing it or letting go of it), the host releases its pipe, so a
// thousand arm and disarm cycles leave the host's open descriptors where they were.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost, startPrivatePulse } from './driver.mjs';

const screen = await ownDisplay();
after(() => screen.stop());

const CYCLES = 1000;
// The cycles go to the page in batches, each well inside one script call's time limit on a
// crowded machine.
const BATCH = 100;
// A descriptor or two may come and go with the webview's own work meanwhile.
const SLACK = 3;
// The host's open descriptors, but for the system files the webview's memory monitor opens
// once, whenever it first looks (/proc/meminfo, the cgroup's limits).
const openFds = (pid) => readdirSync(`/proc/${pid}/fd`).filter((fd) => {
  try {
    return !/^\/(proc|sys)\//.test(readlinkSync(`/proc/${pid}/fd/${fd}`));
  } catch {
    return false; // closed meanwhile
  }
}).length;

// Each case runs CYCLES times in the page, in batches; a numeric result adds up over the
// batches, another is the last batch's. `expect` is what the whole run must come to.
const cases = [
  {
    name: 'the PCM feed armed and disarmed by the page',
    run: async (n) => {
      const pcm = await import('/scripts/audio/audio-pcm.js');
      for (let i = 0; i < n; i++) {
        await pcm.enable({ stereo: i % 2 === 1 });
        await pcm.disable();
      }
      return pcm.getMode();
    },
    expect: 0,
  },
  {
    name: 'system audio (the BNS feed) started and stopped by the page',
    run: async (n) => {
      const src = await import('/scripts/audio/audio-source.js');
      for (let i = 0; i < n; i++) {
        await src.setSource('system');
        await src.setSource('off');
      }
      return src.getActiveSource();
    },
    expect: 'off',
  },
  {
    name: 'a channel handed to a start that fails',
    run: async (n) => {
      const H = window.__ZELV_HOST__;
      let failed = 0;
      for (let i = 0; i < n; i++) {
        await H.core.invoke('start_pcm_emit', { channel: new H.core.Channel(), mode: 0 }).catch(() => failed++);
      }
      return failed;
    },
    expect: CYCLES,
  },
  {
    name: 'channels the page opens and closes',
    run: async (n) => {
      const H = window.__ZELV_HOST__;
      for (let i = 0; i < n; i++) {
        const ch = new H.core.Channel();
        await new Promise((r) => setTimeout(r, 0));
        ch.close();
      }
      return n;
    },
    expect: CYCLES,
  },
];

test(`${CYCLES} cycles of each way a channel ends leave the host's descriptor count flat`, async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    // One cycle of each first: whatever a first use opens for good (the sound server's
    // connection threads, the webview's loaders) is in the baseline.
    for (const c of cases) await host.execAsync(c.run, 1);
    const baseline = openFds(host.pid);
    for (const c of cases) {
      let result;
      for (let done = 0; done < CYCLES; done += BATCH) {
        const r = await host.execAsync(c.run, BATCH);
        result = typeof r === 'number' && result !== undefined ? result + r : r;
      }
      assert.equal(result, c.expect, c.name);
      // The page's end of a stream the host closed goes away as the webview finishes it.
      const now = await waitFor(`${c.name}: the count back at ${baseline}`, () => {
        const n = openFds(host.pid);
        return n <= baseline + SLACK ? n : null;
      }, 60000, 100).catch(() => openFds(host.pid));
      assert.ok(now <= baseline + SLACK, `${c.name}: ${now} descriptors open after ${CYCLES} cycles, ${baseline} before`);
    }
  } finally {
    await host?.stop();
    await pulse.stop();
    home.remove();
  }
});

test('channels the page lets go of without closing them are released once collected', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const host = await startDrivenHost(home.dir);
  try {
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const baseline = openFds(host.pid);
    // Held until every stream is open (a collection meanwhile would close some early) ...
    await host.execAsync(async (n) => {
      const H = window.__ZELV_HOST__;
      window.__zlHeldChannels = [];
      for (let i = 0; i < n; i++) {
        window.__zlHeldChannels.push(new H.core.Channel());
        if (i % 50 === 0) await new Promise((r) => setTimeout(r, 0));
      }
    }, 200);
    const opened = await waitFor('the page to open its streams', () => {
      const n = openFds(host.pid);
      return n >= baseline + 200 ? n : null;
    }, 60000, 50);
    assert.ok(opened >= baseline + 200, `each open channel holds its pipe (${opened})`);
    // ... then let go of without a close.
    await host.exec(() => {
      delete window.__zlHeldChannels;
    });
    // Allocation makes the page's collector run; the channels' finalisers then close them. A
    // stack scanned conservatively may keep one or two alive for a while.
    const released = await waitFor('the collected channels to be released', async () => {
      await host.execAsync(() => {
        const junk = [];
        for (let i = 0; i < 200000; i++) junk.push({ i, s: 'x' + i });
        return new Promise((r) => setTimeout(r, 50, junk.length)); // garbage once this returns
      });
      const n = openFds(host.pid);
      return n <= baseline + 2 * SLACK ? n : null;
    }, 180000, 0); // a crowded machine's page may take its collections and finalisers late
    assert.ok(released <= baseline + 2 * SLACK, `${released} descriptors open, ${baseline} before`);
  } finally {
    await host.stop();
    home.remove();
  }
});
