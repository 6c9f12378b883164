'use strict';
// The dual function's result object, made by the module's compiled
// assigning function, against the Node-API way it replaces
// (TALVERN_NATIVE_DUAL_RESULT=reference): with setters, read-only and
// getter-only properties put on Object.prototype and taken away again
// between calls (one setter calls the dual function again), in a thread and
// in a worker, both ways must give the same objects, run the same setters
// with the same values and throw the same.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..');

function runChild(way) {
  const env = { ...process.env, TALVERN_NATIVE_MODULE: modulePath };
  if (way === 'reference') env.TALVERN_NATIVE_DUAL_RESULT = 'reference';
  else delete env.TALVERN_NATIVE_DUAL_RESULT;
  const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'dual-result-child.js')], {
    env, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`child failed (${r.status} ${r.signal}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

test('the compiled and the Node-API result objects agree under a changed Object.prototype', () => {
  const compiled = runChild('compiled');
  const reference = runChild('reference');
  assert.deepStrictEqual(compiled, reference);

  // The scenarios did what they are for.
  for (const { log, seen } of [compiled.here, compiled.there]) {
    const entry = (label) => log.find(([l, kind]) => l === label && kind !== 'thrown');
    assert.deepStrictEqual(Object.keys(entry('plain')[1].own), ['masked', 'raw']);
    assert.deepStrictEqual(Object.keys(entry('setter on masked')[1].own), ['raw']);
    assert.match(entry('setter on masked')[1].own.raw.value, /"password":"p1"/);
    assert.deepStrictEqual(Object.keys(entry('read-only raw')[1].own), ['masked']);
    assert.deepStrictEqual(entry('setter on raw that throws'), ['setter on raw that throws', 'threw', true, 'from setter']);
    assert.deepStrictEqual(entry('setter on masked that throws a string').slice(2), [false, 'plain string']);
    assert.deepStrictEqual(entry('setter on raw that deletes masked')[1].own, {});
    assert.deepStrictEqual(Object.keys(entry('prototype not extensible')[1].own), ['masked']);
    const outer = seen.find(([kind]) => kind === 'outer');
    assert.deepStrictEqual(Object.keys(outer[2].own), ['raw']);
    assert.match(outer[2].own.raw.value, /"message":"again"/);
    assert.ok(seen.length > 2000 && seen[0][0] === 'masked' && /"password":"\[REDACTED\]"/.test(seen[0][3]));
  }
});
