'use strict';
// Hostile input end to end: each configuration in its own child process
// (fixtures/hostile-child.js), each case with its exact outcome. The child
// must exit normally; a crash or a sanitizer report fails the test.
// Running times of the large cases are measured by bench/hostile-timing.js.
const { describe, test, before } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..');
const INVALID = '[TALVERN_NATIVE_ERROR]: invalid metadata json';

function runChild(config, cases) {
  const r = spawnSync(process.execPath, ['--max-old-space-size=4096', path.join(__dirname, 'fixtures', 'hostile-child.js')], {
    input: JSON.stringify({ config, cases }),
    env: { ...process.env, TALVERN_NATIVE_MODULE: modulePath },
    maxBuffer: 64 * 1024 * 1024,
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`child failed (${r.status} ${r.signal}): ${r.stderr}`);
  const out = JSON.parse(r.stdout);
  if (config !== null) assert.strictEqual(out.configured, true, 'the configuration installs');
  return out.results;
}

describe('no configuration installed', () => {
  let out;
  before(() => { out = runChild(null, ['deepBrackets', 'deepConfig']); });

  test('1,000,000 opening brackets or objects as metadata give the error line', () => {
    assert.deepStrictEqual(out.deepBrackets, { single: INVALID, masked: INVALID, raw: INVALID, objects: INVALID });
  });
  test('a deeply nested document and a pattern of 100,000 nested groups are refused', () => {
    assert.deepStrictEqual(out.deepConfig, { brackets: false, groups: false });
  });
});

describe('walking hostile JavaScript values', () => {
  let out;
  before(() => {
    out = runChild(JSON.stringify({ maxStringLength: 300, maxDepth: 5 }),
      ['hugeString', 'manyKeys', 'proxies', 'mutatingGetters', 'controls']);
  });

  test('50 MB strings are cut to maxStringLength on a character boundary', () => {
    const cut = 'a'.repeat(297) + '...';
    assert.deepStrictEqual(out.hugeString, { js: { s: cut, t: 'é'.repeat(148) + '...' }, text: { s: cut } });
  });

  test('100,000 getter properties: 500 kept, the marker, and no getter beyond them runs', () => {
    assert.deepStrictEqual(out.manyKeys,
      { count: 501, reads: 500, truncated: '99500 keys omitted', first: 0, last: 499, beyond: false });
  });

  test('a throwing Proxy trap reaches the caller and leaves the module usable', () => {
    const { revoked, ...rest } = out.proxies;
    assert.match(revoked.thrown, /revoked/);
    assert.deepStrictEqual(rest, {
      ownKeys: { thrown: 'ownKeys boom' },
      getOwnPropertyDescriptor: { thrown: 'getOwnPropertyDescriptor boom' },
      get: { thrown: 'get boom' },
      // Property names are listed with the prototype chain, so this trap runs.
      getPrototypeOf: { thrown: 'getPrototypeOf boom' },
      // Never consulted by the walk.
      has: '{"level":"l","message":"m","p":{"x":1.0},"service":"s","timestamp":"1970-01-01T00:00:00+00:00"}',
      arrayProxy: { thrown: 'element boom' },
      after: { fine: 1 },
    });
  });

  test('getters that change the object under walk see the names and lengths read before them', () => {
    let deep = '"[MAX_DEPTH]"';
    for (let i = 0; i < 5; i++) deep = `{"x":${deep}}`;
    assert.deepStrictEqual(out.mutatingGetters, {
      deleteAndAdd: { doomed: null, first: 'f', z: 1 },
      makesCycle: { a: 1, n: '[Circular]' },
      shrinksArray: { list: ['g', null, null, null] },
      deepensSibling: { aa: 0, sub: JSON.parse(deep) },
    });
  });

  test('every control byte in keys and values is written escaped and reads back unchanged', () => {
    const controls = Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join('') + '\x7f';
    const entries = Object.fromEntries([...controls.slice(1)].map((ch) => [`k${ch}`, `v${ch}`]));
    const c = out.controls;
    assert.deepStrictEqual(c.jsParsed, { ...entries, all: controls });
    assert.deepStrictEqual(c.textParsed, { ...entries, all: controls, 'nul\u0000key': controls });
    const escaped = '"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f' +
      '\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f"';
    for (const line of [c.js, c.text]) {
      assert.ok(line.includes(`"all":${escaped}`));
      assert.doesNotMatch(line, /[\x00-\x1f]/);
    }
    // A key holding U+0000 is a walk failure for a live value only.
    assert.deepStrictEqual(c.nulKey, {});
  });
});

describe('patterns that explode backtracking engines', () => {
  test('(a|aa)+$ and (\\w+\\s?)+$ on 10 KB texts give their leftmost-first results', () => {
    const out = runChild(JSON.stringify({ maxStringLength: 20000, redactPatterns: ['(a|aa)+$', '(\\w+\\s?)+$'] }),
      ['redosValues']);
    assert.deepStrictEqual(out.redosValues,
      { allA: '[REDACTED]', aThenBang: true, wordsThenBang: true, wordsEnd: '[REDACTED]' });
  });
});

describe('a configuration of 10,000 redact patterns and 10,000 masking rules', () => {
  test('installs, and every pattern and rule takes part', () => {
    const pad = (i) => String(i).padStart(4, '0');
    const config = {
      redactPatterns: Array.from({ length: 10000 }, (_, i) => `tok${pad(i)}`),
      maskingRules: Array.from({ length: 10000 }, (_, i) => ({ pattern: `^rule${i}$`, spec: { unmaskEnd: i % 3 } })),
    };
    const out = runChild(JSON.stringify(config), ['tenThousandPatterns']);
    assert.deepStrictEqual(out.tenThousandPatterns, {
      hit: { v: 'x [REDACTED] y [REDACTED]', w: '[REDACTED]0', rule9998: '****ef', rule10000: 'x' },
      text: { v: '[REDACTED][REDACTED]' },
    });
  });
});

describe('lone surrogates, U+FFFF and U+10FFFF', () => {
  let out;
  before(() => {
    out = runChild(JSON.stringify({ maxStringLength: 8, maskingRules: [{ pattern: 'card', spec: { unmaskEnd: 3 } }] }),
      ['unicodeEdges']);
  });

  test('lone surrogates of JavaScript strings arrive as U+FFFD', () => {
    assert.deepStrictEqual(out.unicodeEdges.js, {
      // The value is read under the converted name, which the object does not have.
      'k\uFFFD': null,
      lone: '\uFFFD',
      pair: '\u{1F600}',
      reversed: '\uFFFD\uFFFD',
      ffff: '\uFFFF',
      max: '\u{10FFFF}',
    });
    // 11 bytes: the cut at 5 falls on the start of the second U+FFFD.
    assert.strictEqual(out.unicodeEdges.cut, 'ab\uFFFD...');
    // Masking counts the replacement characters as one character each.
    assert.strictEqual(out.unicodeEdges.masked, '****\u{10FFFF}34');
  });

  test('noncharacters pass through JSON text; an escaped lone surrogate is invalid', () => {
    assert.deepStrictEqual(out.unicodeEdges.text, { v: '\uFFFF\u{10FFFF}', '\uFFFF': '\u{10FFFF}' });
    assert.strictEqual(out.unicodeEdges.loneInText, INVALID);
  });
});
