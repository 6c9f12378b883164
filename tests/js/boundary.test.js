'use strict';
// The add-on boundary in real Node.js: the export table, argument conversion
// and its thrown errors, the dual result object, loading in a worker thread,
// and the loader's message when the module has not been built.
const { describe, test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const modulePath = process.env.TALVERN_NATIVE_MODULE && process.env.TALVERN_NATIVE_MODULE.endsWith('.node')
  ? path.resolve(process.env.TALVERN_NATIVE_MODULE)
  : path.join(root, 'build', 'Release', 'talvern_native.node');
const native = require(modulePath);

const NAMES = ['ping', 'fastSerialize', 'configureNative', 'fastSerializeFromJson', 'fastSerializeFromJsonDual'];

// Asserts that fn throws a plain Error with the given code and message.
function throwsPlain(fn, code, message) {
  let caught;
  try {
    fn();
  } catch (e) {
    caught = e;
  }
  assert.ok(caught, `expected a throw (${message})`);
  assert.strictEqual(Object.getPrototypeOf(caught), Error.prototype, `not a plain Error: ${caught}`);
  assert.strictEqual(caught.code, code);
  assert.strictEqual(caught.message, message);
}

const text = (description) => `Failed to convert JavaScript value \`${description}\` into a string`;
const number = (type) => `Failed to convert Node-API value of type ${type} into a double`;

describe('export table', () => {
  test('the module and the package export exactly the five functions, in order', () => {
    for (const exportsObject of [native, require(root)]) {
      assert.deepStrictEqual(Object.keys(exportsObject), NAMES);
      for (const name of NAMES) assert.strictEqual(typeof exportsObject[name], 'function', name);
    }
  });

  test('the module exports no symbol but its entry', (t) => {
    const r = spawnSync('nm', ['-D', '--defined-only', modulePath], { encoding: 'utf8' });
    if (r.error) return t.skip('nm is not installed');
    assert.strictEqual(r.status, 0, r.stderr);
    const symbols = r.stdout.split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/).pop());
    assert.deepStrictEqual(symbols, ['napi_register_module_v1']);
  });

  test('ping answers pong with any arguments', () => {
    assert.strictEqual(native.ping(), 'pong');
    assert.strictEqual(native.ping(1, 'x', {}, null, undefined, 6), 'pong');
  });
});

describe('argument conversion', () => {
  const f = function f() {};
  const cases = [
    ['fastSerialize with no arguments', () => native.fastSerialize(), 'StringExpected', text('Undefined')],
    ['a number as the message', () => native.fastSerialize('info', 42, 'not read'), 'StringExpected',
      text('Number 42 ')],
    ['a numeric string as the timestamp', () => native.fastSerialize('info', 'm', '123'), 'NumberExpected',
      number('String')],
    ['a bigint as the timestamp', () => native.fastSerialize('info', 'm', 1n), 'NumberExpected', number('Unknown')],
    ['undefined as the timestamp', () => native.fastSerialize('info', 'm'), 'NumberExpected', number('Undefined')],
    ['a number as the service', () => native.fastSerialize('info', 'm', 1, 7), 'StringExpected', text('Number 7 ')],
    ['an object as a text', () => native.fastSerialize({ a: 1 }), 'StringExpected', text('Object {"a":1}')],
    ['a named function', () => native.fastSerialize(f), 'StringExpected', text('function f(..) ')],
    ['an anonymous function', () => native.fastSerialize((() => () => {})()), 'StringExpected',
      text('function anonymous(..) ')],
    ['a boolean', () => native.fastSerialize(true), 'StringExpected', text('Boolean true ')],
    ['null', () => native.fastSerialize(null), 'StringExpected', text('Null')],
    ['a symbol', () => native.fastSerialize(Symbol('s')), 'StringExpected', text('Symbol')],
    ['configureNative with a number', () => native.configureNative(42, 'ignored'), 'StringExpected',
      text('Number 42 ')],
    ['configureNative with nothing', () => native.configureNative(), 'StringExpected', text('Undefined')],
    ['missing metadata text', () => native.fastSerializeFromJson('a', 'b', 1, 'c'), 'StringExpected',
      text('Undefined')],
    ['an object as the dual metadata text', () => native.fastSerializeFromJsonDual('a', 'b', 1, 'c', {}),
      'StringExpected', text('Object {}')],
    ['JSON.stringify throwing a non-Error object', () => native.fastSerialize({ toJSON() { throw { x: 1 }; } }),
      'GenericFailure', '[object Object]'],
  ];
  for (const [name, fn, code, message] of cases) {
    test(name, () => throwsPlain(fn, code, message));
  }

  test('arguments after the first bad one are never read', () => {
    let touched = false;
    const watcher = { toJSON() { touched = true; return 1; } };
    throwsPlain(() => native.fastSerialize(1, watcher), 'StringExpected', text('Number 1 '));
    throwsPlain(() => native.configureNative(3, watcher), 'StringExpected', text('Number 3 '));
    assert.strictEqual(touched, false);
  });

  test('an exception raised while describing a value is the one thrown', () => {
    const cyclic = {};
    cyclic.self = cyclic;
    assert.throws(() => native.fastSerialize(cyclic), (e) => e instanceof TypeError && /circular/i.test(e.message));
    const fn = function g() {};
    Object.defineProperty(fn, 'name', { get() { throw new RangeError('no name'); } });
    assert.throws(() => native.fastSerialize('a', fn), (e) => e instanceof RangeError && e.message === 'no name');
  });

  test('NaN and the infinities are accepted as timestamps', () => {
    const head = '{"level":"info","message":"m","service":"s","timestamp":';
    assert.strictEqual(native.fastSerializeFromJson('info', 'm', NaN, 's', ''),
      `${head}"1970-01-01T00:00:00+00:00"}`);
    assert.strictEqual(native.fastSerializeFromJson('info', 'm', Infinity, 's', ''), `${head}0}`);
    assert.strictEqual(native.fastSerializeFromJson('info', 'm', -Infinity, 's', ''), `${head}0}`);
  });

  test('texts keep zero bytes and multi-byte characters', () => {
    const line = native.fastSerializeFromJson('a\u0000b', 'é\u2028😀', 0, '', '');
    assert.deepStrictEqual(JSON.parse(line), {
      level: 'a\u0000b', message: 'é\u2028😀', service: '', timestamp: '1970-01-01T00:00:00+00:00',
    });
  });

  test('fastSerialize takes four arguments; the metadata is then undefined', () => {
    assert.strictEqual(native.fastSerialize('info', 'm', 1700000000000, 's'),
      '{"level":"info","message":"m","service":"s","timestamp":"2023-11-14T22:13:20+00:00"}');
  });

  test('a throwing getter in the metadata reaches the caller instead of a line', () => {
    const metadata = { get secret() { throw new SyntaxError('from getter'); } };
    assert.throws(() => native.fastSerialize('info', 'm', 0, 's', metadata),
      (e) => e instanceof SyntaxError && e.message === 'from getter');
  });
});

test('the dual result is a plain object with masked, then raw', () => {
  const result = native.fastSerializeFromJsonDual('info', 'm', 0, 's', '{"a":1}');
  assert.strictEqual(Object.getPrototypeOf(result), Object.prototype);
  assert.deepStrictEqual(Object.keys(result), ['masked', 'raw']);
  assert.strictEqual(typeof result.masked, 'string');
  assert.strictEqual(typeof result.raw, 'string');
  assert.deepStrictEqual(native.fastSerializeFromJsonDual('info', 'm', 0, 's', '{'), {
    masked: '[TALVERN_NATIVE_ERROR]: invalid metadata json',
    raw: '[TALVERN_NATIVE_ERROR]: invalid metadata json',
  });
});

test('a worker thread loads its own functions and shares the configuration', () => {
  // In a child process: a configuration installs once per process.
  const script = `
    const { Worker } = require('node:worker_threads');
    const m = require(${JSON.stringify(modulePath)});
    const installed = m.configureNative('{}', 'second argument ignored');
    const w = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const m = require(${JSON.stringify(modulePath)});
      parentPort.postMessage({ keys: Object.keys(m), pong: m.ping(),
        same: m.configureNative('{}'), other: m.configureNative('{ }') });
    \`, { eval: true });
    w.on('message', (r) => console.log(JSON.stringify({ installed, ...r })));
  `;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(JSON.parse(r.stdout), {
    installed: true, keys: NAMES, pong: 'pong', same: true, other: false,
  });
});

test('the package says how to build the module when it is missing', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'unbuilt-'));
  try {
    // The entry and its loader, without any compiled module beside them.
    for (const f of ['index.js', 'lib/binding.js', 'lib/prebuilds.js']) {
      fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
      fs.copyFileSync(path.join(root, f), path.join(dir, f));
    }
    const env = { ...process.env };
    delete env.TALVERN_NATIVE_MODULE;
    const r = spawnSync(process.execPath, ['-e', `
      try { require(${JSON.stringify(path.join(dir, 'index.js'))}); } catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }
    `], { encoding: 'utf8', env });
    const e = JSON.parse(r.stdout);
    assert.ok(e.code === 'TALVERN_NATIVE_NOT_BUILT' && /npm install/.test(e.message) &&
      /npm rebuild @talvern\/native/.test(e.message), r.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
