#!/usr/bin/env node
// Usage: node tools/run-tests.js [--sanitize=address,undefined|thread] [--skip-js]
// Builds the C++ unit tests in their own configuration (build/test, or
// build/test-<sanitizer>), runs them through ctest, then runs the end-to-end
// tests of tests/js against the built module with node's test runner. Builds
// use Ninja, or Make when Ninja is missing.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chooseGenerator } = require('./cmake-generator.js');

const root = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const sanitize = (args.find((a) => a.startsWith('--sanitize=')) || '').split('=')[1] || '';
const skipJs = args.includes('--skip-js');
const jobs = String(Math.max(2, os.cpus().length));

function run(cmd, cmdArgs, opts = {}) {
  const r = spawnSync(cmd, cmdArgs, { stdio: 'inherit', cwd: root, ...opts });
  if (r.status !== 0) {
    console.error(`\nfailed: ${cmd} ${cmdArgs.join(' ')}`);
    process.exit(r.status || 1);
  }
}

const buildDir = path.join('build', sanitize ? `test-${sanitize.replace(/,/g, '-')}` : 'test');
// A build folder configured with a tool that is no longer there starts over.
function generatorFor(dir) {
  const { generator, stale } = chooseGenerator(path.join(root, dir));
  if (stale) {
    fs.rmSync(path.join(root, dir, 'CMakeCache.txt'), { force: true });
    fs.rmSync(path.join(root, dir, 'CMakeFiles'), { recursive: true, force: true });
  }
  return generator;
}

const generator = generatorFor(buildDir);
const configure = ['-S', '.', '-B', buildDir, ...(generator ? ['-G', generator] : []),
  '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DTALVERN_BUILD_TESTS=ON', '-DTALVERN_BUILD_MODULE=OFF'];
if (sanitize) configure.push(`-DTALVERN_SANITIZE=${sanitize}`);
run('cmake', configure);
run('cmake', ['--build', buildDir, '-j', jobs]);
run('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs]);

if (!skipJs) {
  // The end-to-end tests load build/Release; bring it up to date with the
  // sources first (an incremental build, quick when nothing changed), unless
  // TALVERN_NATIVE_MODULE points them at another build.
  if (!process.env.TALVERN_NATIVE_MODULE) {
    generatorFor('build');  // cmake-js picks Ninja or Make the same way
    run(process.execPath, [require.resolve('cmake-js/bin/cmake-js'), 'compile', '--log-level', 'error', '--parallel', jobs]);
  }
  const files = fs.readdirSync(path.join(root, 'tests', 'js'))
    .filter((f) => f.endsWith('.test.js')).map((f) => path.join('tests', 'js', f));
  if (files.length) run(process.execPath, ['--test', ...files]);
}
