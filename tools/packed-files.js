// The files `npm pack` puts in the main package, listed or copied to another
// folder (a clean copy of the sources, or the package a release publishes).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

// npm's own entry script when running under npm, else npm from the PATH.
function npmCommand() {
  return process.env.npm_execpath && process.env.npm_execpath.endsWith('.js')
    ? [process.execPath, [process.env.npm_execpath]] : ['npm', []];
}

function packedFiles() {
  const [cmd, pre] = npmCommand();
  const r = spawnSync(cmd, [...pre, 'pack', '--dry-run', '--json', '--ignore-scripts'],
    { cwd: ROOT, encoding: 'utf8', maxBuffer: 1 << 26, shell: process.platform === 'win32' && cmd === 'npm' });
  if (r.status !== 0) throw new Error(`npm pack --dry-run failed: ${r.stderr}`);
  return JSON.parse(r.stdout)[0].files.map((f) => f.path);
}

function copyPackedFiles(dest) {
  for (const file of packedFiles()) {
    fs.mkdirSync(path.dirname(path.join(dest, file)), { recursive: true });
    fs.copyFileSync(path.join(ROOT, file), path.join(dest, file));
  }
  return dest;
}

module.exports = { packedFiles, copyPackedFiles };
