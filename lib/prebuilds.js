// Where the package finds its compiled modules: their names, the platforms a
// release publishes a binary package for, this machine's platform key, the
// binary package of a platform, and the paths of a module's prebuilt binary
// and of its local (source) build.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

// Every compiled module of the package, by CMake target name (<name>.node).
// A new module is one more entry here.
const MODULES = Object.freeze([
  'talvern_native',
  'talvern_config_check',
]);

// Platform keys a release publishes a binary package for: <platform>-<arch>,
// with the C library on Linux, where a glibc build does not load on musl or
// the other way round.
const RELEASE_PLATFORMS = Object.freeze([
  'linux-x64-glibc', 'linux-x64-musl', 'linux-arm64-glibc', 'linux-arm64-musl',
  'darwin-x64', 'darwin-arm64', 'win32-x64',
]);

// The dynamic loader that the node binary names in its first page (its
// program interpreter): musl's is ld-musl-<arch>, glibc's ld-linux-<arch>.
function interpreterLibc(executable = process.execPath) {
  let fd;
  try {
    fd = fs.openSync(executable, 'r');
    const head = Buffer.alloc(4096);
    const n = fs.readSync(fd, head, 0, head.length, 0);
    const text = head.subarray(0, n);
    if (text.includes('/ld-musl-')) return 'musl';
    if (text.includes('/ld-linux')) return 'glibc';
  } catch {
    // Unreadable: the report below decides.
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  return null;
}

let libcFamily;
// 'glibc' or 'musl' on Linux. Reading the interpreter is quick; the process
// report (whose header names the glibc version, on glibc only) costs several
// milliseconds and is the fallback for a node binary without one.
function linuxLibc() {
  if (libcFamily === undefined) {
    libcFamily = interpreterLibc();
    if (libcFamily === null) {
      const report = process.report;
      const header = report && typeof report.getReport === 'function' ? report.getReport().header : {};
      libcFamily = header && header.glibcVersionRuntime ? 'glibc' : 'musl';
    }
  }
  return libcFamily;
}

function platformKey(platform = process.platform, arch = process.arch) {
  return platform === 'linux' ? `${platform}-${arch}-${linuxLibc()}` : `${platform}-${arch}`;
}

// The optional dependency that carries the binaries of one platform.
function platformPackage(key = platformKey()) {
  return `@talvern/native-${key}`;
}

// The module's file in the installed binary package of this platform, or
// null when that package is not installed.
function prebuiltPath(name, root = ROOT) {
  try {
    return require.resolve(`${platformPackage()}/${name}.node`, { paths: [root] });
  } catch {
    return null;
  }
}

function localBuildPath(name, root = ROOT) {
  return path.join(root, 'build', 'Release', `${name}.node`);
}

module.exports = {
  ROOT, MODULES, RELEASE_PLATFORMS, platformKey, platformPackage, prebuiltPath, localBuildPath, interpreterLibc,
};
