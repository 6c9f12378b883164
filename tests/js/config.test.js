'use strict';
// configureNative in real Node.js: installation once per process, confirmation
// by exact text, rejected first calls, the fallback before any installation,
// and worker threads racing to install. A configuration installs once per
// process, so every case runs in a child process of its own.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE ||
  path.join(__dirname, '../../build/Release/talvern_native.node');

// Runs `body` (JavaScript source with `native` in scope) in a fresh process;
// whatever it passes to report() comes back as the result.
function inFreshProcess(body) {
  const source = `
    const native = require(${JSON.stringify(modulePath)});
    const report = (value) => process.stdout.write(JSON.stringify(value));
    ${body}`;
  const r = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(r.status, 0, `child failed: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

const META = '{"a":{"b":1},"s":"x"}';
const line = (meta) => `native.fastSerializeFromJson('info', 'm', 0, 'svc', ${JSON.stringify(meta)})`;

test('an installed configuration is confirmed only by its exact text', () => {
  const r = inFreshProcess(`
    const first = native.configureNative('{}');
    const again = native.configureNative('{}');
    const others = ['{ }', '[]', '{}\\n', '{"maxDepth": 3}', '{', ''].map((t) => native.configureNative(t));
    report({ first, again, others, last: native.configureNative('{}'), line: ${line(META)} });
  `);
  assert.strictEqual(r.first, true);
  assert.strictEqual(r.again, true);
  assert.deepStrictEqual(r.others, [false, false, false, false, false, false]);
  assert.strictEqual(r.last, true);
  // "{}" is in force, not the "{\"maxDepth\": 3}" offered later.
  assert.match(r.line, /"a":\{"b":1\}/);
  assert.match(r.line, /"s":"x"/);
});

for (const rejected of [
  '{',
  '{"redactPatterns": ["("]}',
  // A byte escape above 7F in a class under (?-u), though the set left is ASCII.
  '{"redactPatterns": ["(?-u)[a&&\\\\x80]"]}',
  '{"maskingRules": [{"pattern": "(?-u)[^\\\\x80-\\\\xFF]", "spec": {"unmaskEnd": 4}}]}',
]) {
  test(`a rejected first call (${rejected}) leaves the slot empty for a later valid one`, () => {
    const r = inFreshProcess(`
      const bad = native.configureNative(${JSON.stringify(rejected)});
      const between = ${line(META)};
      const good = native.configureNative('{"maxDepth": 1}');
      report({ bad, between, good, after: ${line(META)}, badAgain: native.configureNative(${JSON.stringify(rejected)}) });
    `);
    assert.strictEqual(r.bad, false);
    assert.match(r.between, /"a":"\[MAX_DEPTH\]"/, 'still the fallback');
    assert.strictEqual(r.good, true);
    assert.match(r.after, /"a":\{"b":"\[MAX_DEPTH\]"\}/);
    assert.strictEqual(r.badAgain, false);
  });
}

test('before any configuration the serialize calls see the all-zero fallback', () => {
  const r = inFreshProcess(`report({ object: ${line('{"a":1,"b":"x"}')}, text: ${line('"hello"')} });`);
  assert.match(r.object, /"a":"\[MAX_DEPTH\]"/);
  assert.match(r.object, /"b":"\[MAX_DEPTH\]"/);
  assert.match(r.text, /"metadata":"\.\.\."/);
});

test('two worker threads racing with different texts: one wins and both see it', () => {
  const texts = ['{"maxDepth": 1}', '{"maxDepth": 2}'];
  const shapes = ['"a":{"b":"[MAX_DEPTH]"}', '"a":{"b":1}'];
  for (let trial = 0; trial < 5; trial++) {
    const r = inFreshProcess(`
      const { Worker } = require('node:worker_threads');
      const texts = ${JSON.stringify(texts)};
      const gate = new Int32Array(new SharedArrayBuffer(4));
      const workerSource = \`
        const { parentPort, workerData } = require('node:worker_threads');
        const native = require(workerData.modulePath);
        const gate = new Int32Array(workerData.gate);
        Atomics.add(gate, 0, 1);
        while (Atomics.load(gate, 0) < 2) {}
        const answer = native.configureNative(workerData.texts[workerData.mine]);
        parentPort.postMessage({
          answer,
          confirms: workerData.texts.map((t) => native.configureNative(t)),
          line: native.fastSerializeFromJson('info', 'm', 0, 'svc', workerData.meta),
        });\`;
      Promise.all([0, 1].map((mine) => new Promise((resolve, reject) => {
        const w = new Worker(workerSource, { eval: true,
          workerData: { modulePath: ${JSON.stringify(modulePath)}, gate: gate.buffer, texts, mine,
            meta: ${JSON.stringify(META)} } });
        w.once('message', resolve);
        w.once('error', reject);
      }))).then((workers) => report({ workers, main: texts.map((t) => native.configureNative(t)) }));
    `);
    const answers = r.workers.map((w) => w.answer);
    assert.strictEqual(answers.filter(Boolean).length, 1, `answers ${answers}`);
    const winner = answers.indexOf(true);
    const confirms = texts.map((_, i) => i === winner);
    for (const w of r.workers) {
      assert.deepStrictEqual(w.confirms, confirms);
      assert.ok(w.line.includes(shapes[winner]), w.line);
    }
    assert.deepStrictEqual(r.main, confirms);
  }
});

test('a configuration installed by a worker that has exited stays installed', () => {
  // The main thread loads the module only after the worker, the sole
  // environment holding it until then, has ended.
  const source = `
    const { Worker } = require('node:worker_threads');
    const modulePath = ${JSON.stringify(modulePath)};
    const w = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      parentPort.postMessage(require(workerData).configureNative('{"maxDepth": 1}'));\`,
      { eval: true, workerData: modulePath });
    let installed;
    w.once('message', (answer) => { installed = answer; });
    w.once('exit', () => {
      const native = require(modulePath);
      process.stdout.write(JSON.stringify({ installed,
        confirms: ['{"maxDepth": 2}', '{"maxDepth": 1}'].map((t) => native.configureNative(t)) }));
    });`;
  const r = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(r.status, 0, `child failed: ${r.stderr}`);
  assert.deepStrictEqual(JSON.parse(r.stdout), { installed: true, confirms: [false, true] });
});
