// The headless calibration run of the real host: the quick sweep on both measurement paths
// writes its JSON-lines file and summary and exits 0; a sweep that cannot finish in time exits
// 1. The files are checked from outside, with jq and Python, as an automated caller reads them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, acceptAgreement, holdDisplay, tempHome } from './support.mjs';
import { ownDisplay, startPrivatePulse } from './driver.mjs';

const screen = await ownDisplay();
after(() => screen.stop());

/** Runs the host with `args` and HOME = `home`; resolves to {code, ms, log} or kills it after `limitMs`. */
function runHost(home, args, env = {}, limitMs = 300000) {
  holdDisplay();
  const t0 = Date.now();
  const child = spawn(BIN, args, { env: { ...process.env, HOME: home, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { log += d; });
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? signal, ms: Date.now() - t0, log });
    });
  });
}

const calibrationFiles = (home) => {
  const dir = join(home, '.zelvora-lab', 'calibration');
  return existsSync(dir) ? readdirSync(dir).sort().map((f) => join(dir, f)) : [];
};

// Recomputes the three segments from the event lines, compares them with the report and the
// summary row, and grades the total p95 by the perception table.
const PY_CHECK = String.raw`
import json, math, re, sys
lines = open(sys.argv[1]).read().split("\n")
head = json.loads(lines[0]); events = [json.loads(l) for l in lines[1:]]
def pct(v, p):
    if len(v) == 1: return v[0]
    r = p / 100 * (len(v) - 1); lo, hi = math.floor(r), math.ceil(r)
    return v[lo] if lo == hi else v[lo] + (v[hi] - v[lo]) * (r - lo)
ok = [e for e in events if e["t_detected"] is not None and e["t_pixel"] is not None]
if not ok:
    print(json.dumps({"n": head["report"]["n"], "both": 0})); sys.exit(0)
segs = {"capture_latency_ms": [e["t_detected"] - e["t_scheduled"] for e in ok],
        "render_latency_ms": [e["t_pixel"] - e["t_detected"] for e in ok],
        "total_latency_ms": [e["t_pixel"] - e["t_scheduled"] for e in ok]}
rep = head["report"]
assert rep["drops"] == len(events) - len(ok), "drops"
for name, v in segs.items():
    v.sort(); s = rep[name]
    assert s["n"] == len(v), name
    for key, want in (("p50", pct(v, 50)), ("p95", pct(v, 95)), ("p99", pct(v, 99)),
                      ("mean", sum(v) / len(v)), ("min", v[0]), ("max", v[-1])):
        assert abs(s[key] - want) <= 1e-9, (name, key, s[key], want)
row = [c.strip() for c in open(sys.argv[2]).read().split("\n") if c.startswith("| 1 |")][0].split("|")[1:-1]
row = [c.strip() for c in row]
for col, name in ((6, "capture_latency_ms"), (7, "render_latency_ms"), (8, "total_latency_ms")):
    assert row[col] == "%.1f" % rep[name]["p95"], (row[col], rep[name]["p95"])
p95 = rep["total_latency_ms"]["p95"]
grade = ("imperceptible" if p95 <= 20 else "tight" if p95 <= 45 else "acceptable" if p95 <= 100
         else "laggy" if p95 <= 200 else "broken")
assert row[9].endswith(" " + grade), (row[9], grade)
print(json.dumps({"n": rep["n"], "both": len(ok), "total_p50": rep["total_latency_ms"]["p50"], "total_p95": p95, "grade": grade}))
`;

function checkQuickSweep(home, mode) {
  const files = calibrationFiles(home);
  assert.equal(files.length, 2, files.join(' '));
  const [jsonl, summary] = files;
  assert.match(jsonl, /\/sweep-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z-01\.jsonl$/);
  assert.equal(summary, jsonl.replace(/-01\.jsonl$/, '-summary.md'));

  const jq = (filter, ...flags) => execFileSync('jq', [...flags, '-c', filter, jsonl], { encoding: 'utf8' }).trim();
  assert.equal(execFileSync('sh', ['-c', `head -n 1 "$1" | jq -c '[keys_unsorted, (.report | keys_unsorted), .config]'`, 'sh', jsonl], { encoding: 'utf8' }).trim(),
    '[["config","report","ts"],["n","drops","capture_latency_ms","render_latency_ms","total_latency_ms"],{"intervalMs":500,"frequencyHz":1000,"levelThreshold":0.15}]');
  assert.equal(jq('.[0].report.n == (length - 1) and (.[1:] | map(keys_unsorted) | unique) == [["idx","t_scheduled","t_detected","t_pixel"]]', '-s'), 'true');
  assert.equal(jq('length', '-s'), '6', 'the report and five events');

  const figures = JSON.parse(execFileSync('python3', ['-c', PY_CHECK, jsonl, summary], { encoding: 'utf8' }));
  assert.match(readFileSync(summary, 'utf8'), new RegExp(`^# Calibration sweep — .*\\n\\n- mode: ${mode}\\n- configurations: 1\\n`));
  return figures;
}

// How many of the five clicks reach the pixel depends on the machine's load: on the mic path a
// 5 ms click stays in the analyser's window for under 90 ms, and a crowded machine's frames can
// come further apart than that (bench/calibration/ measures the rate). The clicks must go through the whole
// chain, detected and drawn, with sane figures: a sweep that kept fewer than two is run again,
// in a fresh home, up to three times.
async function quickSweep(mode, args, env = {}) {
  const tries = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    const home = tempHome();
    // The run measures calibration, not the agreement gate (which slows frames under software GL).
    acceptAgreement(home.dir);
    try {
      const r = await runHost(home.dir, ['--headless', '--calibration-matrix', 'quick', ...args], env);
      assert.equal(r.code, 0, r.log.slice(-3000));
      if (mode === 'system-path') assert.match(r.log, /headless: calibration-sweep-complete received; payload=.*n_configs[\\"]*:1/);
      const figures = checkQuickSweep(home.dir, mode);
      tries.push(figures);
      console.log(`${mode} quick sweep, try ${attempt}: ${r.ms} ms, ${JSON.stringify(figures)}`);
      if (figures.both >= 2) {
        // The latencies themselves are bench/calibration/'s figures; here they only have to be sane.
        assert.ok(figures.total_p50 > 0 && figures.total_p95 >= figures.total_p50 && Number.isFinite(figures.total_p95), JSON.stringify(figures));
        return figures;
      }
    } finally {
      home.remove();
    }
  }
  assert.fail(`at least 2 clicks with both times in one of 3 sweeps: ${JSON.stringify(tries)}`);
}

test('headless quick sweep on the system path: exit 0 with both files, checked from outside', async () => {
  await quickSweep('system-path', []);
});

test('headless quick sweep on the mic path, with a sound server for the page\'s audio', async () => {
  const pulse = await startPrivatePulse();
  try {
    await quickSweep('mic-path', ['--calibration-mode', 'mic-path'], pulse.env);
  } finally {
    await pulse.stop();
  }
});

test('the default matrix with a 2 s timeout exits 1 with the timeout line and no summary', async () => {
  const home = tempHome();
  try {
    const r = await runHost(home.dir, ['--headless', '--headless-timeout-sec', '2']);
    assert.equal(r.code, 1, r.log.slice(-3000));
    assert.match(r.log, /--headless timeout: no calibration-sweep-complete event in 2 sec; exiting 1/);
    console.log(`2 s timeout: exit 1 after ${r.ms} ms`);
    assert.deepEqual(calibrationFiles(home.dir).filter((f) => f.endsWith('-summary.md')), []);
  } finally {
    home.remove();
  }
});
