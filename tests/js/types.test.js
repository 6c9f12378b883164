'use strict';
// index.d.ts: a typed usage file compiles under the TypeScript compiler (and
// the calls the types must refuse are refused), and the declared functions
// are exactly the ones the module exports.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(root, 'build', 'Release', 'talvern_native.node');
// A dev dependency: `npm install` in the package folder brings it.
const ts = require('typescript');

test('the typed usage file compiles with tsc --noEmit', () => {
  const tsc = require.resolve('typescript/bin/tsc');
  const r = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'tests', 'types', 'tsconfig.json')], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stdout + r.stderr);
});

test('index.d.ts declares the functions that the module and index.js export', () => {
  const file = path.join(root, 'index.d.ts');
  const source = ts.createSourceFile(file, require('node:fs').readFileSync(file, 'utf8'), ts.ScriptTarget.Latest);
  const declared = source.statements.filter(ts.isFunctionDeclaration).map((f) => f.name.text).sort();
  const exported = Object.keys(require(modulePath)).sort();
  assert.deepStrictEqual(declared, exported);
  // index.js re-exports each of them by name.
  const loader = require('node:fs').readFileSync(path.join(root, 'index.js'), 'utf8');
  for (const name of exported) assert.match(loader, new RegExp(`\\b${name}: native\\.${name}\\b`), name);
});
