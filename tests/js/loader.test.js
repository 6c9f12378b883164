'use strict';
// Which compiled file the package loads: a local build before this
// platform's binary package, the binary package when the local build does
// not load, the file named by TALVERN_NATIVE_MODULE alone when it is set; and
// the error that lists what was tried. On Linux, the C library that picks
// the binary package.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformKey, interpreterLibc } = require('../../lib/prebuilds.js');

const root = path.join(__dirname, '..', '..');
const built = process.env.TALVERN_NATIVE_MODULE && process.env.TALVERN_NATIVE_MODULE.endsWith('.node')
  ? path.resolve(process.env.TALVERN_NATIVE_MODULE)
  : path.join(root, 'build', 'Release', 'talvern_native.node');

// An app with the package's JavaScript in node_modules/@talvern/native; the
// local build and the binary package hold a working module, a file that is
// not one, or nothing.
function app(t, { local, prebuilt }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-loader-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pkg = path.join(dir, 'node_modules', '@talvern', 'native');
  for (const f of ['package.json', 'index.js', 'index.mjs', 'lib/binding.js', 'lib/prebuilds.js']) {
    fs.mkdirSync(path.dirname(path.join(pkg, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(pkg, f));
  }
  const put = (what, file) => {
    if (!what) return;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (what === 'module') fs.copyFileSync(built, file);
    else fs.writeFileSync(file, 'not a shared library');
  };
  const localFile = path.join(pkg, 'build', 'Release', 'talvern_native.node');
  const prebuiltFile = path.join(dir, 'node_modules', '@talvern', `native-${platformKey()}`, 'talvern_native.node');
  put(local, localFile);
  put(prebuilt, prebuiltFile);
  if (prebuilt) fs.writeFileSync(path.join(path.dirname(prebuiltFile), 'package.json'), '{"name":"x","version":"0.1.0"}');
  return { dir, localFile, prebuiltFile };
}

// Loads the package in the app: the .node file it loaded, or the error.
function load(dir, env = {}) {
  const base = { ...process.env };
  delete base.TALVERN_NATIVE_MODULE;
  const r = spawnSync(process.execPath, ['-e', `
    try {
      const n = require('@talvern/native');
      if (n.ping() !== 'pong') throw new Error('no pong');
      console.log(JSON.stringify({ loaded: Object.keys(require.cache).filter((f) => f.endsWith('.node')) }));
    } catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message, cause: e.cause && e.cause.message })); }
  `], { cwd: dir, env: { ...base, ...env }, encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('the local build comes first, the binary package next', (t) => {
  for (const [local, prebuilt, expected] of [
    ['module', 'module', 'localFile'],
    [null, 'module', 'prebuiltFile'],
    ['garbage', 'module', 'prebuiltFile'],
    ['module', null, 'localFile'],
  ]) {
    const a = app(t, { local, prebuilt });
    assert.deepStrictEqual(load(a.dir).loaded, [a[expected]], `${local} ${prebuilt}`);
  }
});

test('TALVERN_NATIVE_MODULE names the one file to load', (t) => {
  const a = app(t, { local: 'garbage', prebuilt: 'garbage' });
  assert.deepStrictEqual(load(a.dir, { TALVERN_NATIVE_MODULE: built }).loaded, [built]);
  const missing = path.join(a.dir, 'none.node');
  const e = load(a.dir, { TALVERN_NATIVE_MODULE: missing });
  assert.strictEqual(e.code, 'TALVERN_NATIVE_NOT_BUILT');
  assert.ok(e.message.includes(`${missing}, from TALVERN_NATIVE_MODULE (not found)`), e.message);
});

test('when nothing loads, the error lists each file tried with its reason', (t) => {
  const a = app(t, { local: 'garbage', prebuilt: null });
  const e = load(a.dir);
  assert.strictEqual(e.code, 'TALVERN_NATIVE_NOT_BUILT');
  assert.ok(e.message.includes(`${a.localFile} (does not load: `), e.message);
  assert.ok(e.message.includes(`@talvern/native-${platformKey()}/talvern_native.node (that optional dependency is not installed)`),
    e.message);
  assert.match(e.message, new RegExp(`for ${platformKey()} .*\`npm rebuild @talvern/native\``));
  assert.ok(e.cause, 'the load failure is the cause');
});

test('the C library is read from the interpreter that the node binary names', { skip: process.platform !== 'linux' }, (t) => {
  // This machine's answer agrees with the process report, which names a glibc only on glibc.
  const glibc = Boolean(process.report.getReport().header.glibcVersionRuntime);
  assert.strictEqual(interpreterLibc(), glibc ? 'glibc' : 'musl');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-libc-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [interp, expected] of [
    ['/lib/ld-musl-aarch64.so.1', 'musl'], ['/lib64/ld-linux-x86-64.so.2', 'glibc'], ['', null]]) {
    const file = path.join(dir, `exe${expected}`);
    fs.writeFileSync(file, Buffer.concat([Buffer.from('\x7fELF'), Buffer.alloc(600), Buffer.from(`${interp}\0`)]));
    assert.strictEqual(interpreterLibc(file), expected, interp);
  }
  assert.strictEqual(interpreterLibc(path.join(dir, 'missing')), null);
});
