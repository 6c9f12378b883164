'use strict';
// The JSON-text functions called again from JavaScript that runs while one
// of their own arguments is being described (a toJSON): the inner call gets
// its whole line, the outer call throws the description of its argument,
// and later calls on the thread are unaffected.
const { test } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const modulePath = process.env.TALVERN_NATIVE_MODULE && process.env.TALVERN_NATIVE_MODULE.endsWith('.node')
  ? path.resolve(process.env.TALVERN_NATIVE_MODULE)
  : path.join(root, 'build', 'Release', 'talvern_native.node');
const native = require(modulePath);

// Long enough that the argument buffers grow during the nested call.
const meta = JSON.stringify({ note: 'n'.repeat(5000), list: Array.from({ length: 300 }, (_, i) => `item ${i}`) });
const level = 'l'.repeat(700);

test('a call nested in an argument description leaves both calls whole', () => {
  const single = native.fastSerializeFromJson(level, 'inner', 1, 'svc', meta);
  const dual = native.fastSerializeFromJsonDual(level, 'inner', 1, 'svc', meta);
  for (const [fn, name] of [[native.fastSerializeFromJson, 'single'], [native.fastSerializeFromJsonDual, 'dual']]) {
    const seen = [];
    const described = { toJSON() {
      seen.push(native.fastSerializeFromJson(level, 'inner', 1, 'svc', meta));
      seen.push(native.fastSerializeFromJsonDual(level, 'inner', 1, 'svc', meta));
      return 'x';
    } };
    // Level and message already read into the thread's storage when the
    // metadata argument is described.
    assert.throws(() => fn('outer level '.repeat(40), 'outer message', 2, 'svc', described), (e) => {
      assert.strictEqual(e.code, 'StringExpected', name);
      assert.strictEqual(e.message, 'Failed to convert JavaScript value `Object "x"` into a string', name);
      return true;
    });
    assert.strictEqual(seen[0], single, name);
    assert.deepStrictEqual(seen[1], dual, name);
  }
  assert.strictEqual(native.fastSerializeFromJson(level, 'inner', 1, 'svc', meta), single);
  assert.deepStrictEqual(native.fastSerializeFromJsonDual(level, 'inner', 1, 'svc', meta), dual);
});
