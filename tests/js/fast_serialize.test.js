'use strict';
// fastSerialize end to end: the live-value walk under the fallback
// configuration and under two installed ones, each in its own child process
// (a configuration installs once per process).
const { describe, test, before } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..');

function runChild(job) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'walker-child.js')], {
    input: JSON.stringify(job),
    env: { ...process.env, TALVERN_NATIVE_MODULE: modulePath },
    maxBuffer: 256 * 1024 * 1024,
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`child failed (${r.status} ${r.signal}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

const byBytes = (a, b) => Buffer.compare(Buffer.from(a[0]), Buffer.from(b[0]));

// The line of level "l", message "m", service "s", timestamp 0 and the given
// metadata entries, each key mapped to its value's JSON text.
function line(entries = {}) {
  const all = [['level', '"l"'], ['message', '"m"'], ['service', '"s"'],
    ['timestamp', '"1970-01-01T00:00:00+00:00"'], ...Object.entries(entries)].sort(byBytes);
  return `{${all.map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(',')}}`;
}
const obj = (entries) => `{${Object.entries(entries)
  .sort(byBytes).map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(',')}}`;
const str = (s) => JSON.stringify(s);
const num = (i) => (Number.isInteger(i) ? `${i}.0` : String(i));
const MAX = str('[MAX_DEPTH]');
const CIRC = str('[Circular]');
const UNSUP = str('[Unsupported]');
const RED = str('[REDACTED]');

function checkTable(results, table) {
  for (const [name, expected] of Object.entries(table)) {
    assert.deepStrictEqual(results[name], expected, name);
  }
}

describe('without configureNative (maxDepth 0, maxStringLength 0)', () => {
  const table = {
    undefined: line(),
    null: line(),
    string: line({ metadata: str('...') }),
    number: line({ metadata: '42.0' }),
    true: line({ metadata: 'true' }),
    function: line({ metadata: UNSUP }),
    symbol: line({ metadata: UNSUP }),
    bigint: line(),
    emptyObject: line(),
    emptyArray: line({ metadata: '[]' }),
    oneProp: line({ a: MAX }),
    twoNumbers: line({ metadata: `[${MAX},${MAX}]` }),
    // The depth test comes before the cycle guard.
    selfCycle: line({ self: MAX }),
    // An Error at the depth limit keeps its texts (the record drops its
    // "message" in favour of the call's own).
    errorAtRoot: line({ name: str('...'), stack: str('...') }),
  };
  let out;
  before(() => { out = runChild({ config: null, cases: Object.keys(table) }); });
  test('root values and depth-0 shapes', () => checkTable(out.results, table));
});

describe('maxDepth 1 with sensitive names, a redact pattern and a masking rule', () => {
  const config = JSON.stringify({
    maxDepth: 1,
    maxStringLength: 8,
    sensitiveFields: ['password'],
    redactPatterns: ['secret'],
    maskingRules: [{ pattern: '^card', spec: { unmaskStart: 6, unmaskEnd: 4 } }],
  });
  const shapes = {
    nested: line({ a: obj({ b: MAX }), c: `[${MAX},${MAX}]` }),
    selfCycle: line({ self: CIRC }),
    arraySelf: line({ metadata: `[${CIRC}]` }),
  };
  const errors = {
    error: line({ e: obj({ message: str('boom'), name: str('Error'), stack: str('Error...') }) }),
    errorNumberMessage: line({ e: obj({ name: str('Error'), stack: str('Error...') }) }),
    errorCustomName: line({ e: obj({ message: str('boom'), name: str('TypeE...'), stack: str('st') }) }),
    errorNoStrings: line({ e: '{}' }),
  };
  const entries = {
    // Sensitive and rule entries decide before the depth test.
    beyondDepth: line({
      x: obj({ card: str('123456******5678'), password: RED, plain: MAX }),
    }),
    ruleValues: line({ card: RED, cardNull: RED, cardObj: RED, cardTrue: RED }),
    // A rule's text is neither cut nor redacted by pattern; a plain one is both.
    strings: line({
      card: str(`secret${'*'.repeat(13)}5678`), esc: str('red'), note: str('abcde...'), short: RED,
    }),
  };
  let out;
  before(() => {
    out = runChild({ config, cases: [...Object.keys(shapes), ...Object.keys(errors), ...Object.keys(entries), 'sensitiveGetter'] });
    assert.strictEqual(out.configured, true);
  });
  test('depth-1 shapes and cycles', () => checkTable(out.results, shapes));
  test('Error objects give only name, message and stack, at the depth limit too', () => checkTable(out.results, errors));
  test('the entry rule applies beyond the depth limit and to rule strings', () => checkTable(out.results, entries));
  test('a getter runs even when its key is redacted', () => {
    assert.deepStrictEqual(out.results.sensitiveGetter, { line: line({ password: RED }), calls: 1 });
  });
});

describe('maxDepth 4294967295', () => {
  const config = JSON.stringify({ maxDepth: 4294967295, sensitiveFields: ['password'] });
  const range = (n, from = 0) => Array.from({ length: n }, (_, i) => i + from);
  const keyEntries = (idx) => Object.fromEntries(idx.map((i) => [`k${i}`, num(i)]));
  const nestedLeaf = (depth, leaf) => `${'{"next":'.repeat(depth)}${leaf}${'}'.repeat(depth)}`;
  const values = {
    types: line({
      big: 'null', f: UNSUP, frac: '0.1', inf: 'null', n: 'null', nan: 'null', negzero: '-0.0',
      ninf: 'null', num: '42.0', s: UNSUP, str: str('text'), u: 'null', yes: 'true',
    }),
    byteOrder: line({ 10: '3.0', 9: '4.0', Z: '5.0', a: '2.0', b: '1.0' }),
    inherited: line({ inherited: '1.0', own: '2.0' }),
    loneSurrogateKey: line({ '\uFFFD': 'null' }),
    replacementCharKey: line({ '\uFFFD': '2.0' }),
    builtins: line({
      bytes: obj({ 0: '7.0', 1: '8.0' }), date: '{}', holes: '[null,null]', map: '{}', re: '{}',
      set: '{}', sparse: '[1.0,null,3.0]',
    }),
  };
  const cycles = {
    twoObjects: line({ b: obj({ a: CIRC, name: str('b') }), name: str('a') }),
    sideBySide: line({ x: '{"v":1.0}', y: '{"v":1.0}', z: '[{"v":1.0},[{"v":1.0}]]' }),
    // Far deeper than the path's strict-equality tier.
    deepCycle: line({
      next: nestedLeaf(99, obj({ back: CIRC, mid: CIRC, x: '{"v":1.0}', y: '{"v":1.0}' })),
    }),
  };
  const caps = {
    array1000: line({ metadata: `[${range(1000).map(num)}]` }),
    array1001: line({ metadata: `[${range(1000).map(num)},${str('[1 items omitted]')}]` }),
    array2500Unread: line({ metadata: `[${range(1000).map(num)},${str('[1500 items omitted]')}]` }),
    keys500: line(keyEntries(range(500))),
    keys501Unread: line({ ...keyEntries(range(500)), _truncated: str('1 keys omitted') }),
    keys501Truncated: line({ ...keyEntries(range(499, 1)), _truncated: str('1 keys omitted') }),
    typedArray501: line({
      ...Object.fromEntries(range(500).map((i) => [String(i), '0.0'])), _truncated: str('1 keys omitted'),
    }),
  };
  const failures = {
    nulInKey: line(),
    throwingGetter: { thrown: 'getter boom' },
    errorThrowingGetter: { thrown: 'name boom' },
    failThenWalk: { first: 'thrown: deep', second: line({ next: nestedLeaf(199, obj({ back: CIRC })) }) },
  };
  const deep = {
    chain100k: line({ next: nestedLeaf(99999, '{"v":"end"}') }),
    arrays100k: line({ metadata: `${'['.repeat(100001)}1.0${']'.repeat(100001)}` }),
  };
  let out;
  before(() => {
    out = runChild({
      config,
      cases: [...Object.keys(values), ...Object.keys(cycles), ...Object.keys(caps), ...Object.keys(failures), ...Object.keys(deep)],
      workerCases: Object.keys(deep),
    });
    assert.strictEqual(out.configured, true);
  });
  test('value types, key order, inherited names and built-in objects', () => checkTable(out.results, values));
  test('cycles give [Circular] only on the path; shared objects are walked each time', () => checkTable(out.results, cycles));
  test('arrays stop at 1000 elements and objects at 500 names, the rest unread', () => checkTable(out.results, caps));
  test('a zero byte in a key nulls the metadata; a throwing getter reaches the caller', () => checkTable(out.results, failures));
  test('100,000 levels of nesting on the main thread', () => checkTable(out.results, deep));
  test('100,000 levels of nesting in a worker thread', () => checkTable(out.worker, deep));
});
