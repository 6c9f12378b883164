'use strict';
// The configuration check: it agrees with configureNative on every document
// of the configuration tests and the fuzz seeds, it installs nothing, and its
// module is as closed as the add-on (one function, one exported symbol).
const { test } = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');

const { configDocuments } = require('./fixtures/config-documents');

const root = path.join(__dirname, '..', '..');
const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(root, 'build', 'Release', 'talvern_native.node');
const checkPath = process.env.TALVERN_CONFIG_CHECK_MODULE ||
  path.join(root, 'build', 'Release', 'talvern_config_check.node');
const { checkConfig } = require(path.join(root, 'lib', 'config-check.js'));

// Runs `body` in a fresh process with `native` and `check` in scope; its
// report() value comes back.
function child(body, input) {
  const source = `
    const native = require(${JSON.stringify(modulePath)});
    const check = require(${JSON.stringify(checkPath)});
    const report = (value) => process.stdout.write(JSON.stringify(value));
    ${body}`;
  return new Promise((resolve, reject) => {
    const p = spawn(process.execPath, ['-e', source], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.on('error', reject);
    p.on('close', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`child exited with ${code}`))));
    p.stdin.end(JSON.stringify(input));
  });
}
const readInput = 'JSON.parse(require("node:fs").readFileSync(0, "utf8"))';

test('the check and configureNative agree on every configuration test document and fuzz seed', async () => {
  const docs = configDocuments();
  const reasons = docs.map((t) => checkConfig(t));
  const rejected = docs.filter((_, i) => reasons[i] !== null);
  const accepted = docs.filter((_, i) => reasons[i] === null);
  assert.ok(rejected.length > 40 && accepted.length > 20, `${rejected.length} rejected, ${accepted.length} accepted`);
  for (const [i, reason] of reasons.entries()) {
    if (reason !== null) assert.ok(typeof reason === 'string' && reason !== '' && reason !== 'rejected', docs[i]);
  }

  // A rejected text installs nothing, so one process can offer them all;
  // the fallback is still in force afterwards.
  const r = await child(`
    const texts = ${readInput};
    report({ answers: texts.map((t) => native.configureNative(t)),
             line: native.fastSerializeFromJson('info', 'm', 0, 's', '{"a":{"b":1}}') });
  `, rejected);
  assert.deepStrictEqual(r.answers, rejected.map(() => false));
  assert.match(r.line, /"a":"\[MAX_DEPTH\]"/);

  // An accepted text installs, so each needs a process of its own.
  const answers = [];
  for (let i = 0; i < accepted.length; i += 4) {
    answers.push(...await Promise.all(accepted.slice(i, i + 4).map((t) =>
      child(`report(native.configureNative(${readInput}));`, t))));
  }
  assert.deepStrictEqual(answers, accepted.map(() => true));
});

test('checking installs nothing and leaves later installation to configureNative', async () => {
  const r = await child(`
    const before = [check.checkConfig('{"maxDepth": 1}'), check.checkConfig('{"maxDepth": -1}')];
    const line = native.fastSerializeFromJson('info', 'm', 0, 's', '{"a":{"b":1}}');
    report({ before, line, installed: native.configureNative('{"maxDepth": 2}'),
             again: check.checkConfig('{"maxDepth": 3}'), keys: Object.keys(check) });
  `);
  assert.deepStrictEqual(r.before, [null, 'maxDepth: expected an integer from 0 to 4294967295']);
  assert.match(r.line, /"a":"\[MAX_DEPTH\]"/, 'still the fallback after checking');
  assert.strictEqual(r.installed, true);
  // The check answers for the text alone, whatever is installed.
  assert.strictEqual(r.again, null);
  assert.deepStrictEqual(r.keys, ['checkConfig']);
});

test('a text argument is required, as configureNative requires it', () => {
  for (const [value, message] of [[undefined, 'Undefined'], [42, 'Number 42 '], [{ a: 1 }, 'Object {"a":1}']]) {
    assert.throws(() => checkConfig(value), (e) => e.constructor === Error && e.code === 'StringExpected' &&
      e.message === `Failed to convert JavaScript value \`${message}\` into a string`);
  }
});

test('the check module exports no symbol but its entry', (t) => {
  const r = spawnSync('nm', ['-D', '--defined-only', checkPath], { encoding: 'utf8' });
  if (r.error) return t.skip('nm is not installed');
  assert.strictEqual(r.status, 0, r.stderr);
  const symbols = r.stdout.split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/).pop());
  assert.deepStrictEqual(symbols, ['napi_register_module_v1']);
});
