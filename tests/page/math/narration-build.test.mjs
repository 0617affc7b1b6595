// The narration build step run as the build runs it, on a small content bank of its own and
// into a temporary folder: clips and data module, the stamp's skip and partial remake, a failing
// program, and an interrupted run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readOpusInfo } from '../../../tools/narration/ogg-opus.mjs';

const TOOL = fileURLToPath(new URL('../../../tools/narration.mjs', import.meta.url));

function bank(dir, records, name = 'bank.mjs') {
  const file = join(dir, name);
  writeFileSync(file, `export const MATH_CONTENT = ${JSON.stringify(records)};\n`);
  return file;
}

const rec = (fact) => ({
  longTitle: 'A title', short: 'Even gaps.', long: ['The radius is r = a + bθ.'],
  math: [{ formula: 'r = a + b\\theta', note: 'The radius grows with θ.' }], implementation: 'Samples per turn.', fact,
});

/** Runs the step; resolves with its exit code, signal and output once it ends. `onStart` gets the child. */
function runTool(args, { env = process.env, onStart } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [TOOL, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    onStart?.(child);
    child.on('close', (code, signal) => resolve({ code, signal, out }));
  });
}

const mtimes = (dir) => Object.fromEntries(readdirSync(dir).filter((f) => f.endsWith('.ogg')).map((f) => [f, statSync(join(dir, f)).mtimeMs]));

/** A folder of stand-in programs put first on PATH; each answers --version and otherwise runs `body`. */
function fakeTools(dir, tools) {
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  for (const [name, body] of Object.entries(tools)) {
    const f = join(bin, name);
    writeFileSync(f, `#!/bin/sh\ncase "$1" in --version|--voices*) exec /usr/bin/${name} "$@";; esac\n${body}\n`);
    chmodSync(f, 0o755);
  }
  return { ...process.env, PATH: `${bin}:${process.env.PATH}` };
}

test('the step speaks complete records, skips the rest with a line each, and a second run skips itself', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zl-narration-'));
  const out = join(dir, 'out');
  try {
    const content = bank(dir, { archimedean: rec('Unroll it — every loop is 2πb apart.'), fermat: { short: 'Only this.' }, julia: {} });
    const first = await runTool(['--out', out, '--content', content]);
    assert.equal(first.code, 0, first.out);
    assert.match(first.out, /skipping fermat: no text for math, app, fact yet/);
    assert.match(first.out, /skipping julia: its content record is empty/);
    assert.equal(first.out.match(/^narration: skipping /gm).length, 30, 'one line for each of the 30 other types');
    assert.match(first.out, /made 4 clips/);

    const { MATH_AUDIO } = await import(`${pathToFileURL(join(out, 'manifest.js')).href}?1`);
    assert.deepEqual(Object.keys(MATH_AUDIO), ['archimedean']);
    assert.equal(MATH_AUDIO.archimedean.voice, 'ballad');
    for (const [section, clip] of Object.entries(MATH_AUDIO.archimedean.sections)) {
      assert.equal(clip.file, `01-archimedean_${section}_ballad.ogg`);
      const info = readOpusInfo(readFileSync(join(out, clip.file)));
      assert.deepEqual([info.channels, info.inputRate, info.duration_s], [1, 24000, clip.duration_s]);
      assert.ok(clip.duration_s > 0.5, `${clip.file} holds speech: ${clip.duration_s} s`);
    }
    assert.deepEqual(readdirSync(out).filter((f) => !/\.ogg$/.test(f)).sort(), ['.stamp.json', 'manifest.js'], 'no work files left');

    const before = mtimes(out);
    const again = await runTool(['--out', out, '--content', content]);
    assert.equal(again.code, 0, again.out);
    assert.match(again.out, /up to date \(4 clips\)/);
    assert.deepEqual(mtimes(out), before, 'nothing rewritten');

    // One text changes: only its clip is made again; a removed clip is made again too.
    bank(dir, { archimedean: rec('A needle tracks one groove for 20 minutes.') }, 'bank2.mjs');
    rmSync(join(out, '01-archimedean_math_ballad.ogg'));
    const edit = await runTool(['--out', out, '--content', join(dir, 'bank2.mjs')]);
    assert.equal(edit.code, 0, edit.out);
    assert.match(edit.out, /making 2 of 4 clips/);
    const after = mtimes(out);
    assert.equal(after['01-archimedean_main_ballad.ogg'], before['01-archimedean_main_ballad.ogg']);
    assert.equal(after['01-archimedean_app_ballad.ogg'], before['01-archimedean_app_ballad.ogg']);
    assert.notEqual(after['01-archimedean_fact_ballad.ogg'], before['01-archimedean_fact_ballad.ogg']);
    const { MATH_AUDIO: next } = await import(`${pathToFileURL(join(out, 'manifest.js')).href}?2`);
    const fact = readOpusInfo(readFileSync(join(out, '01-archimedean_fact_ballad.ogg')));
    assert.equal(next.archimedean.sections.fact.duration_s, fact.duration_s);

    // The record goes away: its clips go with it, and the data module is empty.
    const gone = await runTool(['--out', out, '--content', bank(dir, {}, 'bank3.mjs')]);
    assert.equal(gone.code, 0, gone.out);
    assert.deepEqual(Object.keys(mtimes(out)), []);
    const { MATH_AUDIO: none } = await import(`${pathToFileURL(join(out, 'manifest.js')).href}?3`);
    assert.deepEqual(none, {});
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a program that fails fails the step naming the clip, and leaves no clip or work files', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zl-narration-'));
  const out = join(dir, 'out');
  try {
    const env = fakeTools(dir, { sox: 'echo "sox FAIL formats: cannot open output file" >&2; exit 2' });
    const r = await runTool(['--out', out, '--content', bank(dir, { archimedean: rec('Fact.') }), '--jobs', '1'], { env });
    assert.equal(r.code, 1, r.out);
    assert.match(r.out, /narration: clip 01-archimedean_main_ballad\.ogg failed: sox exited with code 2: sox FAIL formats: cannot open output file/);
    assert.deepEqual(readdirSync(out).filter((f) => f !== 'manifest.js' && f !== '.stamp.json'), []);
    const { MATH_AUDIO } = await import(`${pathToFileURL(join(out, 'manifest.js')).href}?fail`);
    assert.deepEqual(MATH_AUDIO, {}, 'a type without all four clips is not listed');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an interrupted step ends its programs and leaves no half-written clip', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zl-narration-'));
  const out = join(dir, 'out');
  try {
    // The encoder starts writing its output, then hangs.
    const env = fakeTools(dir, { opusenc: 'for last; do :; done; printf OggS > "$last"; exec sleep 60' });
    let child;
    let ended = null;
    const done = runTool(['--out', out, '--content', bank(dir, { archimedean: rec('Fact.') })], { env, onStart: (c) => { child = c; } });
    done.then((r) => { ended = r; });
    // The real speech and sound programs run before the encoder: on a crowded machine that takes a while.
    const deadline = Date.now() + 180000;
    const entries = (d) => { try { return readdirSync(d); } catch { return []; } };
    const encoding = () => entries(out).filter((f) => f.startsWith('.work.'))
      .some((w) => entries(join(out, w)).some((d) => existsSync(join(out, w, d, 'clip.ogg'))));
    while (!encoding()) {
      assert.equal(ended, null, `the step ended before its encoder started: ${ended?.out}`);
      assert.ok(Date.now() < deadline, 'the encoder started');
      await new Promise((r) => setTimeout(r, 20));
    }
    child.kill('SIGTERM');
    const r = await done;
    assert.equal(r.code, 143, r.out);
    assert.deepEqual(readdirSync(out).filter((f) => f.endsWith('.ogg') || f.startsWith('.work.')), []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
