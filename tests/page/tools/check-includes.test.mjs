import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { upwardIncludes } from '../../../tools/check-includes.mjs';

function tree(files) {
  const dir = mkdtempSync(join(tmpdir(), 'zl-includes-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

test('an include reaching a higher floor is named with its file and line; same floor and below pass', () => {
  const dir = tree({
    'util/text.hpp': '#pragma once\n',
    'log/log.hpp': '#include "util/text.hpp"\n#include "platform/opener.hpp"\n',
    'platform/opener.hpp': '#include "log/log.hpp"\n',
    'app/menu.hpp': '#include "shell/shell.hpp"\n',
    'shell/shell.hpp': '#include <vector>\n#include "server/x.hpp"\n#include "zelvora_lab/version.hpp"\n',
    'shell/gtk/gtk_shell.cpp': '// app\n#include "shell/shell.hpp"\n  #  include "app/menu.hpp"\n',
    'util/bad.cpp': '#include "rt/runtime.hpp"\n',
    'main.cpp': '#include "app/menu.hpp"\n',
    'notes.txt': '#include "app/menu.hpp"\n',
  });
  try {
    assert.deepEqual(upwardIncludes(dir).sort(), [
      'shell/gtk/gtk_shell.cpp:3: includes "app/menu.hpp" (app, floor 5); shell (floor 4) includes only from util, log, platform, rt, audio, api, server, shell',
      'util/bad.cpp:1: includes "rt/runtime.hpp" (rt, audio, floor 2); util (floor 0) includes only from util',
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
