'use strict';
// The build's own checks: the CMake generator the test runner picks from the
// tools on the PATH (Make when Ninja is missing), and the one-sentence stop
// of the CMake configuration when the compiler lacks C++20.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chooseGenerator } = require('../../tools/cmake-generator.js');

const root = path.join(__dirname, '..', '..');

test('the generator follows the tools on the PATH, and a folder whose tool has gone starts over', (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-gen-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  // A PATH folder holding the named tools, and a build folder configured with a generator.
  const bin = (tools) => {
    const dir = fs.mkdtempSync(path.join(tmp, 'bin-'));
    for (const tool of tools) fs.writeFileSync(path.join(dir, tool), '#!/bin/sh\n', { mode: 0o755 });
    return dir;
  };
  const configured = (generator) => {
    const dir = fs.mkdtempSync(path.join(tmp, 'build-'));
    if (generator) fs.writeFileSync(path.join(dir, 'CMakeCache.txt'), `CMAKE_GENERATOR:INTERNAL=${generator}\n`);
    return dir;
  };
  // A file named like a tool but not executable does not count.
  const notExecutable = bin([]);
  fs.writeFileSync(path.join(notExecutable, 'ninja'), '', { mode: 0o644 });
  for (const [tools, cached, expected] of [
    [['ninja', 'make'], null, { generator: 'Ninja', stale: false }],
    [['make'], null, { generator: 'Unix Makefiles', stale: false }],
    [[], null, { generator: null, stale: false }],
    [['make'], 'Ninja', { generator: 'Unix Makefiles', stale: true }],
    [['ninja', 'make'], 'Unix Makefiles', { generator: 'Unix Makefiles', stale: false }],
  ]) {
    const env = { PATH: bin(tools) };
    assert.deepStrictEqual(chooseGenerator(configured(cached), env), expected, `${tools} ${cached}`);
  }
  assert.deepStrictEqual(chooseGenerator(configured(null), { PATH: notExecutable }), { generator: null, stale: false });
});

test('a compiler without C++20 stops the configuration with one sentence', (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-cxx17-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  // The system compiler held to C++17: its last -std option wins.
  const cxx = path.join(tmp, 'cxx17');
  fs.writeFileSync(cxx, '#!/bin/sh\nexec c++ "$@" -std=c++17\n', { mode: 0o755 });
  const r = spawnSync('cmake', ['-S', root, '-B', path.join(tmp, 'build'), `-DCMAKE_CXX_COMPILER=${cxx}`,
    '-DTALVERN_BUILD_MODULE=OFF'], { encoding: 'utf8' });
  assert.notStrictEqual(r.status, 0);
  // CMake wraps the message and follows it with where it was raised.
  const block = /CMake Error at [^\n]*\n([^]*?)\nCall Stack/.exec(r.stderr);
  assert.ok(block, r.stderr);
  const text = block[1].split('\n').map((l) => l.trim()).join(' ');
  assert.match(text, /^The C\+\+ compiler .* lacks C\+\+20 support that this package needs .*install g\+\+ 12 or clang 14 or later[^.]*\.$/);
  assert.strictEqual(text.split(/\.\s/).length, 1, `one sentence: ${text}`);
  assert.strictEqual((r.stderr.match(/CMake Error/g) || []).length, 1, r.stderr);

  // The same compiler without the C++17 hold configures.
  const good = spawnSync('cmake', ['-S', root, '-B', path.join(tmp, 'good'), '-DCMAKE_CXX_COMPILER=c++',
    '-DTALVERN_BUILD_MODULE=OFF'], { encoding: 'utf8' });
  assert.strictEqual(good.status, 0, good.stderr);
});

test('profile feedback: the training run exercises the module, and a wrong setting stops the configuration', (t) => {
  const module = process.env.TALVERN_NATIVE_MODULE || path.join(root, 'build', 'Release', 'talvern_native.node');
  const train = path.join(root, 'lib', 'profile-train.js');
  // A training run that failed would leave a plain build without a word.
  const r = spawnSync(process.execPath, ['--predictable', train, module], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.strictEqual(spawnSync(process.execPath, [train], { encoding: 'utf8' }).status, 2);

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-pgo-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  const configure = (dir, ...defs) => spawnSync('cmake', ['-S', root, '-B', path.join(tmp, dir),
    '-DTALVERN_BUILD_MODULE=OFF', ...defs], { encoding: 'utf8' });
  const bad = configure('bad', '-DTALVERN_PGO=sometimes');
  assert.notStrictEqual(bad.status, 0);
  assert.match(bad.stderr, /TALVERN_PGO must be OFF, generate or use, not "sometimes"/);
  // Sanitizer builds never take counts, whatever the setting.
  const sanitized = configure('sanitized', '-DTALVERN_PGO=use', '-DTALVERN_SANITIZE=address');
  assert.strictEqual(sanitized.status, 0, sanitized.stderr);
  assert.match(sanitized.stdout, /TALVERN_PGO=use ignored/);
});
