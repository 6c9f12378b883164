// Picks the CMake generator for a build folder: Ninja when it is on the PATH,
// else Unix Makefiles when make is, else CMake's own default. A folder
// configured before keeps its generator while that tool is still there; one
// whose tool has gone must be configured afresh (CMake refuses to switch).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const TOOLS = { Ninja: 'ninja', 'Unix Makefiles': 'make' };

function onPath(cmd, env = process.env) {
  const exts = process.platform === 'win32' ? ['.exe', '.cmd', ''] : [''];
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const ext of exts) {
      try {
        fs.accessSync(path.join(dir, cmd + ext), fs.constants.X_OK);
        return true;
      } catch { /* not here */ }
    }
  }
  return false;
}

function cachedGenerator(buildDir) {
  try {
    const m = /^CMAKE_GENERATOR:INTERNAL=(.*)$/m.exec(fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8'));
    return m ? m[1].trim() : null;
  } catch {
    return null;
  }
}

// { generator: name or null for CMake's default, stale: the folder's cache
// names a generator whose tool is missing }.
function chooseGenerator(buildDir, env = process.env) {
  const cached = cachedGenerator(buildDir);
  if (cached && (!(cached in TOOLS) || onPath(TOOLS[cached], env))) return { generator: cached, stale: false };
  const found = Object.keys(TOOLS).find((g) => onPath(TOOLS[g], env)) || null;
  return { generator: found, stale: cached !== null };
}

module.exports = { chooseGenerator, onPath };
