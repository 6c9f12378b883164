#!/usr/bin/env node
// Usage: node tools/prebuild.js [--out DIR] [--check-reproducible] [--pgo] [--CD<name>=<value> ...]
// Builds every compiled module of the package for this platform as a binary
// to ship (C++ runtime linked in, stripped, no build paths inside) in
// build/prebuild, and lays out this platform's binary package in
// DIR/<platform key>/ (DIR is prebuilds/ unless given): the modules, a
// package.json naming the platform, and the licence. Prints each module's
// size and SHA-256. --check-reproducible also builds the modules from a copy
// of the packed sources in a temporary folder and fails unless the bytes are
// the same. --CD definitions go to CMake through cmake-js.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT, MODULES, platformKey, platformPackage } = require('../lib/prebuilds.js');
const { copyPackedFiles } = require('./packed-files.js');
const { buildPlain, buildWithProfile } = require('../lib/profile-build.js');

const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
const outDir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(ROOT, 'prebuilds'));
const checkReproducible = args.includes('--check-reproducible');
const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(Math.max(2, os.availableParallelism ? os.availableParallelism() : os.cpus().length));
const extraDefines = args.filter((a) => a.startsWith('--CD'));
const pgo = args.includes('--pgo');

// Builds the modules of the package in `sourceDir` into its build/prebuild;
// with --pgo, profile-guided as the install script's source build is. Such
// a build is not byte for byte reproducible in another folder: a few of the
// training run's branches depend on where the runtime put its data.
function build(sourceDir) {
  const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [ROOT] });
  const out = path.join('build', 'prebuild');
  const defines = ['--CDTALVERN_PREBUILD=ON', `--CDTALVERN_PREBUILD_MODULES=${MODULES.join(';')}`, ...extraDefines];
  // Configured every time, so the definitions always take effect; the build is incremental.
  const options = { root: sourceDir, out, defines, jobs, cmakeJs, log: (m) => console.log(`prebuild: ${m}`) };
  try {
    if (pgo) {
      buildWithProfile(options);
    } else {
      buildPlain(options);
    }
  } catch (err) {
    console.error(`prebuild: failed: ${err.message}`);
    process.exit(1);
  }
  return MODULES.map((name) => path.join(sourceDir, out, 'Release', `${name}.node`));
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// The binary package of one platform: npm installs it only where os, cpu
// and libc match.
function platformManifest(key) {
  const main = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  const [os_, cpu, libc] = key.split('-');
  return {
    name: platformPackage(key),
    version: main.version,
    description: `The compiled modules of ${main.name} for ${key}`,
    license: main.license,
    os: [os_],
    cpu: [cpu],
    ...(libc ? { libc: [libc] } : {}),
    files: MODULES.map((name) => `${name}.node`),
    // Plug'n'Play installs cannot load a module from inside an archive.
    preferUnplugged: true,
  };
}

const built = build(ROOT);
const target = path.join(outDir, platformKey());
fs.rmSync(target, { recursive: true, force: true });
fs.mkdirSync(target, { recursive: true });
fs.writeFileSync(path.join(target, 'package.json'), `${JSON.stringify(platformManifest(platformKey()), null, 2)}\n`);
fs.copyFileSync(path.join(ROOT, 'LICENSE'), path.join(target, 'LICENSE'));
for (const file of built) {
  const dest = path.join(target, path.basename(file));
  fs.copyFileSync(file, dest);
  console.log(`${path.relative(process.cwd(), dest)}  ${fs.statSync(dest).size} bytes  sha256 ${sha256(dest)}`);
}

if (checkReproducible) {
  const copy = copyPackedFiles(fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-prebuild-')));
  try {
    const again = build(copy);
    const differ = built.filter((file, i) => sha256(file) !== sha256(again[i]));
    if (differ.length) {
      console.error(`prebuild: not reproducible: ${differ.map((f) => path.basename(f)).join(', ')} ` +
        `differ when built in ${copy}`);
      process.exit(1);
    }
    console.log(`reproducible: the same bytes when built from a copy in another folder`);
  } finally {
    fs.rmSync(copy, { recursive: true, force: true });
  }
}
