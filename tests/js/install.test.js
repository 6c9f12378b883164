'use strict';
// The package as a user installs it. Packed as a release publishes it, the
// main package and this platform's binary package are installed from their
// tarballs into a fresh app whose PATH has no compiler, CMake, Make or Ninja;
// it brings no build tooling, loads the prebuilt binary through require and
// import, and writes the same lines as the source
// build; its subpaths have named ES exports and types for both forms. Without
// a binary for the platform, install and require say what to run. A source
// build asked for at install works in the same kind of app.
//
// The binary package is made by tools/prebuild.js (an incremental build in
// build/prebuild); TALVERN_PREBUILDS_DIR names a folder of ready ones instead
// (a release tests the binaries it ships). Skipped when
// TALVERN_NATIVE_MODULE points the tests at another build (sanitizers): this
// is about the package, which ships the plain build.
const { describe, before, test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformKey } = require('../../lib/prebuilds.js');
const { onPath } = require('../../tools/cmake-generator.js');

const root = path.join(__dirname, '..', '..');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-install-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

// npm's own entry script, so npm runs with any PATH.
const npmCli = process.env.npm_execpath && process.env.npm_execpath.endsWith('.js')
  ? process.env.npm_execpath
  : fs.realpathSync(process.env.PATH.split(path.delimiter).map((d) => path.join(d, 'npm')).find((f) => fs.existsSync(f)));

// The environment of a user's shell: nothing from the npm run around these
// tests, and none of this package's switches.
function userEnv(extra = {}) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (/^npm_/i.test(k) && k.toLowerCase() !== 'npm_config_cache') continue;
    if (k.startsWith('TALVERN_')) continue;
    env[k] = v;
  }
  return { ...env, npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false', ...extra };
}

// A PATH holding node, and the shell that npm runs scripts with, alone. (On
// Windows, Node.js's own folder, and npm runs scripts with %ComSpec%.)
let bareBin = path.join(tmp, 'bare-bin');
if (process.platform === 'win32') {
  bareBin = path.dirname(process.execPath);
} else {
  fs.mkdirSync(bareBin);
  fs.symlinkSync(process.execPath, path.join(bareBin, 'node'));
  fs.symlinkSync('/bin/sh', path.join(bareBin, 'sh'));
}
const BUILD_TOOLS = ['cc', 'gcc', 'c++', 'g++', 'clang', 'clang++', 'cmake', 'make', 'ninja'];

function npm(cwd, args, env) {
  return spawnSync(process.execPath, [npmCli, ...args], { cwd, env, encoding: 'utf8', maxBuffer: 1 << 26 });
}

function ok(r, what) {
  assert.strictEqual(r.status, 0, `${what}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// The release as tools/stage-release.js lays it out, from the given folder
// of binary packages, packed: the main package's tarball and this platform's.
function packRelease(prebuilds) {
  const stage = path.join(tmp, 'stage');
  const dirs = ok(spawnSync(process.execPath, [path.join(root, 'tools', 'stage-release.js'), stage, '--prebuilds', prebuilds],
    { cwd: root, env: userEnv(), encoding: 'utf8' }), 'stage-release').trim().split('\n');
  const tarballs = {};
  for (const dir of dirs) {
    const out = JSON.parse(ok(npm(dir, ['pack', '--json', '--ignore-scripts', '--pack-destination', tmp], userEnv()), `pack ${dir}`));
    tarballs[path.basename(dir)] = path.join(tmp, out[0].filename);
  }
  return tarballs;
}

function freshApp(name) {
  const dir = path.join(tmp, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name, version: '1.0.0', private: true }));
  return dir;
}

function prebuilds() {
  if (process.env.TALVERN_PREBUILDS_DIR) return path.resolve(process.env.TALVERN_PREBUILDS_DIR);
  const dir = path.join(tmp, 'prebuilds');
  ok(spawnSync(process.execPath, [path.join(root, 'tools', 'prebuild.js'), '--out', dir],
    { cwd: root, encoding: 'utf8', env: userEnv(), maxBuffer: 1 << 26 }), 'prebuild');
  return dir;
}

// Every function at work, masking included; prints the lines and the
// compiled file that was loaded.
const USE = `
  configureNative(JSON.stringify({ sensitiveFields: ['password'], redactPatterns: ['[a-z]+@example\\\\.com'],
    maskingRules: [{ pattern: 'card', spec: { scope: 'digits', unmaskEnd: 4 } }], maxStringLength: 20 }));
  const meta = { password: 'p', mail: 'ada@example.com', cardNo: '4111 1111 1111 1111', n: 1.5, long: 'x'.repeat(30) };
  const lines = [ping(), fastSerialize('info', 'm', 0, 'api', meta),
    fastSerializeFromJson('warn', 'm', 1700000000123, 'api', JSON.stringify(meta)),
    JSON.stringify(fastSerializeFromJsonDual('error', 'm', 0, 'api', '{"password":"p","a":[1,2]}'))];
`;
const CJS = `const { ping, configureNative, fastSerialize, fastSerializeFromJson, fastSerializeFromJsonDual } = require('@talvern/native');
${USE}
const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
console.log(JSON.stringify({ lines, loaded }));
`;
const ESM = `import { ping, configureNative, fastSerialize, fastSerializeFromJson, fastSerializeFromJsonDual } from '@talvern/native';
import { createRequire } from 'node:module';
${USE}
const loaded = Object.keys(createRequire(import.meta.url).cache).filter((f) => f.endsWith('.node'));
console.log(JSON.stringify({ lines, loaded }));
`;

function runApp(dir, file, source, env = userEnv({ PATH: bareBin })) {
  fs.writeFileSync(path.join(dir, file), source);
  return JSON.parse(ok(spawnSync(process.execPath, [file], { cwd: dir, env, encoding: 'utf8' }), file));
}

// The lines of the module built from source in this checkout.
let sourceLines;
function sourceBuildLines() {
  if (!sourceLines) {
    const dir = freshApp('source-lines');
    fs.mkdirSync(path.join(dir, 'node_modules', '@talvern'), { recursive: true });
    fs.symlinkSync(root, path.join(dir, 'node_modules', '@talvern', 'native'), 'junction');
    sourceLines = runApp(dir, 'use.js', CJS, userEnv()).lines;
  }
  return sourceLines;
}

const skip = process.env.TALVERN_NATIVE_MODULE ? 'the tests run against another build' : false;
describe('the packed package installed into a fresh app', { skip }, () => {
  let tarballs;
  let app;
  let installed;
  before(() => {
    tarballs = packRelease(prebuilds());
    app = freshApp('app');
    installed = path.join(app, 'node_modules', '@talvern', 'native');
  });

  test('installed with only node and sh on the PATH, the package uses its prebuilt binary and brings no build tooling', () => {
    const bare = userEnv({ PATH: bareBin });
    assert.deepStrictEqual(BUILD_TOOLS.filter((t) => onPath(t, bare)), []);
    // npm takes this platform's binary package from its tarball (the runtime
    // dependencies from its cache, or the registry) and skips the other
    // platforms' optional dependencies.
    ok(npm(app, ['install', '--prefer-offline', tarballs.native, tarballs[platformKey()]], bare), 'install');
    // The runtime dependencies are the pino integration's stream helpers; no
    // build tool comes along.
    const modules = fs.readdirSync(path.join(app, 'node_modules')).filter((f) => !f.startsWith('.'));
    assert.deepStrictEqual(modules.filter((f) => /cmake|node-api|node-addon|gyp/.test(f)), []);
    for (const dep of Object.keys(JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).dependencies)) {
      assert.ok(modules.includes(dep), dep);
    }
    assert.deepStrictEqual(fs.readdirSync(path.join(app, 'node_modules', '@talvern')).sort(), ['native', `native-${platformKey()}`]);
    assert.ok(!fs.existsSync(path.join(installed, 'build')), 'nothing was built');

    const expected = sourceBuildLines();
    const prebuilt = fs.realpathSync(path.join(app, 'node_modules', '@talvern', `native-${platformKey()}`, 'talvern_native.node'));
    if (process.platform === 'linux') {
      // Shipped as built for release: the C++ runtime inside, no symbol table
      // or debug sections, no path of the checkout it was built in.
      const bytes = fs.readFileSync(prebuilt);
      for (const text of ['libstdc++.so', '.symtab', '.debug_', root]) assert.ok(!bytes.includes(text), `holds ${text}`);
    }
    for (const [file, source] of [['use.js', CJS], ['use.mjs', ESM]]) {
      const { lines, loaded } = runApp(app, file, source);
      assert.deepStrictEqual(lines, expected, file);
      assert.deepStrictEqual(loaded.map((f) => fs.realpathSync(f)), [prebuilt], file);
    }
  });

  test('every subpath export has named ES exports equal to its CommonJS ones, and types for both', () => {
    const pkg = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
    const subpaths = Object.keys(pkg.exports).filter((p) => p !== './package.json');
    assert.ok(subpaths.includes('.'));
    for (const sub of subpaths) {
      for (const cond of ['import', 'require']) {
        const entry = pkg.exports[sub][cond];
        for (const f of [entry.types, entry.default]) assert.ok(fs.existsSync(path.join(installed, f)), `${sub} ${cond}: ${f}`);
      }
    }
    const specifiers = subpaths.map((p) => path.posix.join('@talvern/native', p));
    const { names } = runApp(app, 'subpaths.mjs', `
      import { createRequire } from 'node:module';
      const require = createRequire(import.meta.url);
      const names = {};
      for (const spec of ${JSON.stringify(specifiers)}) {
        const ns = await import(spec);
        const cjs = require(spec);
        const named = Object.keys(ns).filter((k) => k !== 'default');
        if (ns.default !== cjs) throw new Error(spec + ': the default export is not the CommonJS module');
        for (const k of named) if (ns[k] !== cjs[k]) throw new Error(spec + ': ' + k + ' differs');
        names[spec] = { named, cjs: Object.keys(cjs).filter((k) => k !== 'default').sort() };
      }
      console.log(JSON.stringify({ names }));
    `);
    for (const spec of specifiers) assert.deepStrictEqual(names[spec].named, names[spec].cjs, spec);

    // tsc under nodenext: each subpath's exports imported by name, and the main
    // entry's functions typed (a wrong call is refused).
    const imports = specifiers.map((spec, i) =>
      `import { ${names[spec].named.map((n) => `${n} as s${i}_${n}`).join(', ')} } from '${spec}';\n` +
      `void [${names[spec].named.map((n) => `s${i}_${n}`).join(', ')}];`);
    fs.writeFileSync(path.join(app, 'check.mts'), `${imports.join('\n')}
  import native, { fastSerialize, fastSerializeFromJsonDual, type DualLines } from '@talvern/native';
  const line: string = fastSerialize('info', 'm', 0, 'api', { a: 1 });
  const dual: DualLines = fastSerializeFromJsonDual('info', 'm', 0, 'api', '{}');
  const ok: boolean = native.configureNative('{}');
  // @ts-expect-error the timestamp is a number
  fastSerialize('info', 'm', '0', 'api');
  void [line, dual, ok];
  `);
    fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022', strict: true, noEmit: true, types: [] },
      files: ['check.mts'],
    }));
    const tsc = require.resolve('typescript/bin/tsc');
    const r = spawnSync(process.execPath, [tsc, '-p', app], { cwd: app, encoding: 'utf8' });
    assert.strictEqual(r.status, 0, r.stdout + r.stderr);
  });

  test('with no binary for the platform, install and require name what they tried and what to run', () => {
    // The app above, as on a platform a release does not cover.
    fs.rmSync(path.join(app, 'node_modules', '@talvern', `native-${platformKey()}`), { recursive: true });
    const r = npm(app, ['rebuild', '@talvern/native'], userEnv({ PATH: bareBin }));
    assert.notStrictEqual(r.status, 0);
    assert.match(r.stderr, new RegExp(`no prebuilt binary for ${platformKey()} \\(its package @talvern/native-${platformKey()} is not installed.*cmake-js is not installed`));
    assert.match(r.stderr, /npm install --save-dev cmake-js@\^8\.0\.0`, then `npm rebuild @talvern\/native`/);

    const { error } = runApp(app, 'missing.js', `
      try { require('@talvern/native'); } catch (e) { console.log(JSON.stringify({ error: { code: e.code, message: e.message } })); }
    `);
    assert.strictEqual(error.code, 'TALVERN_NATIVE_NOT_BUILT');
    for (const tried of [`${path.join(installed, 'build', 'Release', 'talvern_native.node')} (not found)`,
      `@talvern/native-${platformKey()}/talvern_native.node (that optional dependency is not installed)`]) {
      assert.ok(error.message.includes(tried), error.message);
    }
    assert.match(error.message, /`npm rebuild @talvern\/native`/);
  });

  test('a source build asked for at install is built and used', () => {
    const dir = freshApp('from-source');
    const cmakeJs = `cmake-js@${require('cmake-js/package.json').version}`;
    ok(npm(dir, ['install', '--prefer-offline', '--build-from-source', tarballs.native, tarballs[platformKey()], cmakeJs],
      userEnv()), 'install');
    const built = path.join(dir, 'node_modules', '@talvern', 'native', 'build', 'Release', 'talvern_native.node');
    const { lines, loaded } = runApp(dir, 'use.mjs', ESM);
    assert.deepStrictEqual(loaded.map((f) => fs.realpathSync(f)), [fs.realpathSync(built)]);
    assert.deepStrictEqual(lines, sourceBuildLines());
    // With GCC the build was optimized with the counts of its training run.
    const buildDir = path.join(dir, 'node_modules', '@talvern', 'native', 'build');
    const compiler = fs.readdirSync(path.join(buildDir, 'CMakeFiles'))
      .map((d) => path.join(buildDir, 'CMakeFiles', d, 'CMakeCXXCompiler.cmake')).find((f) => fs.existsSync(f));
    const gnu = /set\(CMAKE_CXX_COMPILER_ID "GNU"\)/.test(fs.readFileSync(compiler, 'utf8'));
    const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    assert.match(cache, gnu ? /^TALVERN_PGO:STRING=use$/m : /^TALVERN_PGO:STRING=OFF$/m);
  });
});
