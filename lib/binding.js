// Loads one of the package's compiled modules by name: the file named by its
// override variable (TALVERN_NATIVE_MODULE, TALVERN_CONFIG_CHECK_MODULE), else a local source build, else
// the prebuilt binary from this platform's binary package. When none loads,
// the Error (code TALVERN_NATIVE_NOT_BUILT) lists everything tried and says
// what to run.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { platformKey, platformPackage, prebuiltPath, localBuildPath } = require('./prebuilds.js');

const MAIN_MODULE = 'talvern_native';

// The variable that points each module at another build.
const OVERRIDES = Object.freeze({
  talvern_native: 'TALVERN_NATIVE_MODULE',
  talvern_config_check: 'TALVERN_CONFIG_CHECK_MODULE',
});

function notBuilt(name, tried, cause) {
  const e = new Error(
    `@talvern/native: cannot load the compiled module ${name}.node for ${platformKey()} ` +
    `(Node.js ${process.version}). Tried: ${tried.join('; ')}. ` +
    'Run `npm rebuild @talvern/native` in your project to build it from source ' +
    '(this needs CMake, a C++20 compiler and the cmake-js package; with pnpm, approve the ' +
    "package's build first with `pnpm approve-builds`); in a clone of its repository, `npm install`.",
    cause ? { cause } : undefined);
  e.code = 'TALVERN_NATIVE_NOT_BUILT';
  return e;
}

function firstLine(text) {
  return String(text).split('\n')[0];
}

function loadBinding(name) {
  const tried = [];
  // A test or benchmark points the package at another build of a module
  // (sanitizers, debug); that file alone is tried. A value that is not a
  // .node file names a package folder, which its users require themselves.
  const variable = OVERRIDES[name];
  const override = variable ? process.env[variable] : undefined;
  if (override && override.endsWith('.node')) {
    const file = path.resolve(override);
    if (!fs.existsSync(file)) throw notBuilt(name, [`${file}, from ${variable} (not found)`]);
    return require(file);
  }
  // A local build exists only where someone built from source (a clone, or a
  // build asked for at install), so it wins; one that does not load (copied
  // from another machine) gives way to the prebuilt binary.
  let cause;
  for (const file of [localBuildPath(name), prebuiltPath(name)]) {
    if (file === null) {
      tried.push(`${platformPackage()}/${name}.node (that optional dependency is not installed)`);
      continue;
    }
    if (!fs.existsSync(file)) {
      tried.push(`${file} (not found)`);
      continue;
    }
    try {
      return require(file);
    } catch (err) {
      cause = cause || err;
      tried.push(`${file} (does not load: ${firstLine(err && err.message)})`);
    }
  }
  throw notBuilt(name, tried, cause);
}

module.exports = { loadBinding, MAIN_MODULE };
