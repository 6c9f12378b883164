'use strict';
// The npm package: its file list holds what a user needs to build and use
// the add-on and nothing of the tests, benchmarks or build output; and the
// packed files alone build a module that loads.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-pack-'));

function npm(args) {
  // Under `npm test` npm names its own entry script; otherwise npm is on PATH.
  const [cmd, pre] = process.env.npm_execpath && process.env.npm_execpath.endsWith('.js')
    ? [process.execPath, [process.env.npm_execpath]] : ['npm', []];
  const r = spawnSync(cmd, [...pre, ...args], { cwd: root, encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.strictEqual(r.status, 0, r.stderr);
  return r.stdout;
}

function filesUnder(dir) {
  const git = spawnSync('git', ['ls-files', '-z', dir], { cwd: root, encoding: 'utf8' });
  if (git.status === 0 && git.stdout) return git.stdout.split('\0').filter(Boolean);
  // Not a git checkout: every file on disk counts.
  return fs.readdirSync(path.join(root, dir), { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile()).map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)));
}

const packed = JSON.parse(npm(['pack', '--dry-run', '--json', '--ignore-scripts']))[0].files.map((f) => f.path);

test('the package holds the sources, CMake files, loader, types, command, manual and licence', () => {
  for (const f of ['package.json', 'index.js', 'index.d.ts', 'CMakeLists.txt', 'README.md', 'LICENSE',
    'bin/talvern-scrub.js', 'src/addon/exports.map', 'examples/sample.log', 'examples/scrub-config.json']) {
    assert.ok(packed.includes(f), `${f} is missing`);
  }
  for (const f of filesUnder('src')) assert.ok(packed.includes(f), `${f} is missing`);
});

test('the package holds no tests, benchmarks, tools or build output', () => {
  const unwanted = /^(tests|bench|fuzz|build|node_modules|tools|\.ci|\.git)\/|\.(node|tgz|o|a|cpuprofile)$|(^|\/)isolate-.*\.log$/;
  assert.deepStrictEqual(packed.filter((f) => unwanted.test(f)), []);
  const top = new Set(packed.map((f) => f.split('/')[0]));
  assert.deepStrictEqual([...top].sort(),
    ['CMakeLists.txt', 'LICENSE', 'README.md', 'bin', 'examples', 'index.d.ts', 'index.js', 'lib', 'package.json', 'src']);
});

test('the packed files alone build a module that loads', () => {
  npm(['pack', '--ignore-scripts', '--pack-destination', tmp]);
  const tgz = fs.readdirSync(tmp).find((f) => f.endsWith('.tgz'));
  const r = spawnSync('tar', ['-xzf', path.join(tmp, tgz), '-C', tmp]);
  assert.strictEqual(r.status, 0, String(r.stderr));
  const pkg = path.join(tmp, 'package');
  const headers = path.dirname(require.resolve('node-api-headers/package.json'));
  const ninja = spawnSync('ninja', ['--version']).status === 0 ? ['-G', 'Ninja'] : [];
  const build = path.join(pkg, 'build');
  for (const args of [
    ['-S', pkg, '-B', build, ...ninja, '-DCMAKE_BUILD_TYPE=Release', `-DCMAKE_JS_INC=${path.join(headers, 'include')}`],
    ['--build', build, '-j', String(Math.max(2, os.cpus().length))],
  ]) {
    const step = spawnSync('cmake', args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    assert.strictEqual(step.status, 0, step.stdout + step.stderr);
  }
  const load = spawnSync(process.execPath, ['-e', `
    const n = require(${JSON.stringify(pkg)});
    process.stdout.write(n.ping() + ' ' + n.configureNative('{}') + ' ' + n.fastSerializeFromJson('info', 'm', 0, 's', '{"a":1}'));
  `], { encoding: 'utf8' });
  assert.strictEqual(load.status, 0, load.stderr);
  assert.strictEqual(load.stdout, 'pong true {"a":1,"level":"info","message":"m","service":"s","timestamp":"1970-01-01T00:00:00+00:00"}');
});
