'use strict';
// fastSerialize's JavaScript pass against the native walker it replaces:
// the same generated values (getters that throw or change what is under
// walk, Proxies, Errors, cycles, deep and wide values, lone surrogates,
// masked and redacted keys) walked in one child process per walker must
// give the same lines, the same exceptions and the same log of getter and
// trap calls, also in a worker and with the globals replaced after loading.
const { describe, test, before } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..');

function runChild(job, walker) {
  const env = { ...process.env, TALVERN_NATIVE_MODULE: modulePath };
  if (walker === 'reference') env.TALVERN_NATIVE_WALKER = 'reference';
  else delete env.TALVERN_NATIVE_WALKER;
  const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'bulk-walk-child.js')], {
    input: JSON.stringify(job), env, maxBuffer: 512 * 1024 * 1024, encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`child failed (${r.status} ${r.signal}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

function assertSameWalks(bulk, reference, label) {
  assert.strictEqual(bulk.length, reference.length);
  for (let i = 0; i < bulk.length; i++) {
    assert.deepStrictEqual(bulk[i], reference[i], `${label} value ${i}`);
  }
}

const configs = {
  'shallow, with every masking feature': {
    maxDepth: 4,
    maxStringLength: 48,
    sensitiveFields: ['password', 'token'],
    redactPatterns: ['secret', '[0-9]{4}', 'x@y\\.com'],
    maskingRules: [
      { pattern: 'card', flags: 'i', spec: { unmaskEnd: 4 } },
      { pattern: '^phone$', spec: { scope: 'digits', unmaskStart: 1 } },
    ],
  },
  'deep, with large strings kept': {
    maxDepth: 200,
    maxStringLength: 100000,
    sensitiveFields: ['password'],
    maskingRules: [{ pattern: '^card$', spec: { redact: true } }],
  },
};

let seed = 1;
for (const [name, config] of Object.entries(configs)) {
  describe(`the two walks agree: ${name}`, () => {
    const job = { config: JSON.stringify(config), seed: seed += 10, fallbackCount: 60, count: 400, workerCount: 60 };
    let bulk;
    let reference;
    before(() => {
      bulk = runChild(job, 'bulk');
      reference = runChild(job, 'reference');
    });

    test('the pass is in use, and the reference walker when asked for', () => {
      assert.strictEqual(bulk.probe, true);
      assert.strictEqual(reference.probe, false);
    });
    test('generated values under the fallback, then under the installed configuration', () => {
      assertSameWalks(bulk.fallback, reference.fallback, 'fallback');
      assertSameWalks(bulk.configured, reference.configured, 'configured');
      // The values reach every outcome: lines, thrown getters and traps, dropped metadata.
      const outs = reference.configured.map((r) => r.out);
      assert.ok(outs.filter((o) => typeof o === 'string' && o.length > 150).length > 100);
      assert.ok(outs.filter((o) => typeof o === 'object').length > 5);
      assert.ok(reference.configured.filter((r) => r.log.length > 0).length > 100);
    });
    test('a configuration installed by a getter leaves the rest of that walk on the fallback', () => {
      assert.deepStrictEqual(bulk.install, reference.install);
      assert.ok(reference.install.log.includes('installed true'));
    });
    test('deep chains, wide objects, long arrays, long texts and split surrogate pairs', () => {
      assertSameWalks(bulk.fixed, reference.fixed, 'fixed');
    });
    test('in a worker thread', () => assertSameWalks(bulk.worker, reference.worker, 'worker'));
  });
}

describe('the pass as plain JavaScript', () => {
  const fs = require('node:fs');
  const vm = require('node:vm');
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'serialize', 'bulk_walk.js'), 'utf8');

  test('a host without the built-ins the pass needs gets no pass, so the native walker reads', () => {
    assert.strictEqual(vm.runInNewContext(source, {})(() => 0, () => -1), undefined);
    assert.strictEqual(vm.runInNewContext(source, { process: {} })(() => 0, () => -1), undefined);
  });

  test('a Proxy is handed to the native side with the containers around it, outermost first', () => {
    const calls = [];
    const made = vm.runInThisContext(source)((key) => (key === 'password' ? 1 : 0),
      (object, depth, pathObjects, length) => {
        calls.push({ object, depth, around: Array.from({ length }, (_, i) => pathObjects[i]) });
        return 0;
      });
    made.state.limits[0] = 10;
    const proxy = new Proxy({}, {});
    const inner = { p: proxy };
    const root = { password: { never: 1 }, list: [inner] };
    made.walk(root);
    assert.strictEqual(made.state.ctl[0] > 0, true);
    assert.deepStrictEqual(calls.map((c) => c.depth), [3]);
    assert.strictEqual(calls[0].object, proxy);
    assert.deepStrictEqual(calls[0].around, [root, root.list, inner]);
  });
});

// The pass remembers each key's code by its place in the record; a record of
// one shape written again must keep its keys' classes and texts when the
// configuration changes and when the table of keys starts again.
const installedConfig = JSON.stringify({
  sensitiveFields: ['password'], maskingRules: [{ pattern: '^card$', spec: { unmaskEnd: 4 } }], maxDepth: 5,
});

describe('a record written again and again', () => {
  test('keeps its keys across a new configuration and restarts of the key table', () => {
    const native = require(modulePath);
    const record = { alpha: 1, card: '4111111111111111', password: 'pw', nested: { beta: 'b', password: 'x' } };
    const call = (value) => native.fastSerialize('info', 'm', 0, 's', value);
    const before = call(record);
    assert.match(before, /"password":"\[MAX_DEPTH\]"/);
    assert.ok(native.configureNative(installedConfig));
    const expected = {
      alpha: 1, card: '************1111', password: '[REDACTED]', nested: { beta: 'b', password: '[REDACTED]' },
    };
    const pick = (line) => {
      const { alpha, card, password, nested } = JSON.parse(line);
      return { alpha, card, password, nested };
    };
    const line = call(record);
    assert.deepStrictEqual(pick(line), expected);
    // Records that start with the same keys and bring 400 new ones each:
    // the table passes its bound several times, with the record's keys
    // remembered at their places each time it starts again.
    for (let round = 0; round < 30; round++) {
      const wide = { ...record };
      for (let i = 0; i < 400; i++) wide[`k${round}_${i}`] = i;
      const out = JSON.parse(call(wide));
      assert.deepStrictEqual(pick(JSON.stringify(out)), expected, `round ${round}`);
      assert.strictEqual(out[`k${round}_399`], 399);
      assert.strictEqual(call(record), line, `round ${round}`);
    }
  });
});

// The pass hands its texts over joined; a record whose texts are all ASCII
// is read in blocks of units, any other one unit by unit. A unit outside
// ASCII anywhere in a block, or in the units after the last block, must
// send the whole record the slow way, with every text intact.
describe('texts handed over', () => {
  test('keep every character wherever the first one outside ASCII falls', () => {
    const native = require(modulePath);
    assert.ok(native.configureNative(installedConfig));
    const others = ['\u0100', '\u00e9', '\u0080', '\u{1F600}', '\u4e2d'];
    for (let length = 1; length <= 40; length++) {
      for (let at = 0; at < length; at++) {
        for (const other of others) {
          const text = 'a'.repeat(at) + other + 'b'.repeat(length - at - 1);
          const record = { k: 'x'.repeat(length % 7), text };
          const line = JSON.parse(native.fastSerialize('info', 'm', 0, 's', record));
          assert.strictEqual(line.text, text, `${length} ${at} ${other.codePointAt(0)}`);
          assert.strictEqual(line.k, record.k);
        }
      }
    }
    // A lone surrogate becomes U+FFFD, the text around it kept.
    const line = JSON.parse(native.fastSerialize('info', 'm', 0, 's', { t: `${'a'.repeat(17)}\ud800${'b'.repeat(3)}` }));
    assert.strictEqual(line.t, `${'a'.repeat(17)}\ufffd${'b'.repeat(3)}`);
  });
});
