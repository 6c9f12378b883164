#!/usr/bin/env node
// The package's install script. When this platform's binary package (an
// optional dependency) is installed and each of its modules loads, there is
// nothing to do. Otherwise, or when a source build is asked for
// (TALVERN_NATIVE_BUILD_FROM_SOURCE=1, or npm's --build-from-source), it
// builds them into build/Release with cmake-js, which must already be
// installed: this script downloads nothing. With GCC the source build is
// profile-guided (lib/profile-build.js); TALVERN_NATIVE_PGO=0 asks for a
// single plain build.
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const { buildPlain, buildWithProfile } = require('./profile-build.js');
const { ROOT, MODULES, RELEASE_PLATFORMS, platformKey, platformPackage, prebuiltPath, localBuildPath } = require('./prebuilds.js');

const SOURCE_HELP =
  'Building from source needs CMake 3.16 or later, Ninja or Make, a C++20 compiler and the cmake-js ' +
  'package: `npm install --save-dev cmake-js@^8.0.0`, then `npm rebuild @talvern/native`.';

function fail(message) {
  console.error(`@talvern/native: ${message}`);
  process.exit(1);
}

function truthy(value) {
  return value !== undefined && value !== '' && value !== '0' && value !== 'false';
}

// Why the prebuilt binaries cannot serve, or null when they can.
function prebuiltProblem() {
  for (const name of MODULES) {
    const file = prebuiltPath(name);
    if (file === null) {
      return `no prebuilt binary for ${platformKey()} (its package ${platformPackage()} is not installed; ` +
        `releases have one for ${RELEASE_PLATFORMS.join(', ')})`;
    }
    try {
      require(file);
    } catch (err) {
      return `the prebuilt binary ${file} does not load: ${String(err && err.message).split('\n')[0]}`;
    }
  }
  return null;
}

function buildFromSource(reason) {
  let cmakeJs;
  try {
    cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [ROOT] });
  } catch {
    fail(`${reason}, and cmake-js is not installed. ${SOURCE_HELP}`);
  }
  if (spawnSync('cmake', ['--version'], { stdio: 'ignore' }).status !== 0) {
    fail(`${reason}, and CMake is not on the PATH. ${SOURCE_HELP}`);
  }
  console.error(`@talvern/native: ${reason}; building from source.`);
  const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  const pgo = process.env.TALVERN_NATIVE_PGO;
  const options = { root: ROOT, out: 'build', jobs, cmakeJs, log: (m) => console.error(`@talvern/native: ${m}`) };
  try {
    if (pgo === undefined || truthy(pgo)) {
      // Optimized with counts from a training run (GCC; a plain build elsewhere).
      buildWithProfile(options);
    } else {
      buildPlain(options);
    }
  } catch {
    fail(`the source build failed (see above). ${SOURCE_HELP}`);
  }
  for (const name of MODULES) {
    try {
      require(localBuildPath(name));
    } catch (err) {
      fail(`the source build made ${localBuildPath(name)}, which does not load: ${err && err.message}`);
    }
  }
}

const forced = truthy(process.env.TALVERN_NATIVE_BUILD_FROM_SOURCE) || truthy(process.env.npm_config_build_from_source);
const problem = forced ? null : prebuiltProblem();
if (forced) buildFromSource('a source build was asked for');
else if (problem) buildFromSource(problem);
