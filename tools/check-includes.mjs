// The host's include layers: each folder of src/ sits on a floor, and a file includes only
// headers of its own floor and those beneath it. What two floors both need moves down.
//
//   node tools/check-includes.mjs [SRC]   lists every upward include under SRC (default src/)
//                                         and exits 1 when there is one
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The floors, lowest first; `main.cpp` is the top. */
export const FLOORS = [['util'], ['log', 'platform'], ['rt', 'audio'], ['api'], ['server', 'shell'], ['app'], ['main.cpp']];

const floorOf = (name) => FLOORS.findIndex((names) => names.includes(name));

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(cpp|hpp)$/.test(entry.name)) yield path;
  }
}

/** The quoted includes of a C++ text: [{line, header}]. */
export function quotedIncludes(text) {
  const out = [];
  text.split('\n').forEach((line, i) => {
    const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (m) out.push({ line: i + 1, header: m[1] });
  });
  return out;
}

/**
 * Every include under `srcDir` that reaches a higher floor, as "file:line: text". A header
 * outside the floors' folders (a generated one) is not checked.
 */
export function upwardIncludes(srcDir) {
  const found = [];
  for (const path of sources(srcDir)) {
    const rel = relative(srcDir, path).split(sep);
    const from = floorOf(rel[0]);
    if (from < 0) continue;
    for (const { line, header } of quotedIncludes(readFileSync(path, 'utf8'))) {
      const to = floorOf(header.split('/')[0]);
      if (to > from) {
        const below = FLOORS.slice(0, from + 1).flat().join(', ');
        found.push(`${rel.join('/')}:${line}: includes "${header}" (${FLOORS[to].join(', ')}, floor ${to}); ` +
          `${rel[0]} (floor ${from}) includes only from ${below}`);
      }
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const srcDir = process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
  const found = upwardIncludes(srcDir);
  for (const f of found) console.error(`include layers: ${f}`);
  if (found.length) {
    console.error(`include layers: ${found.length} upward include${found.length === 1 ? '' : 's'}`);
    process.exit(1);
  }
}
