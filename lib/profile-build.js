'use strict';
// A build of the modules with profile feedback, for the source build of the
// install script and (tools/prebuild.js --pgo) for binaries to ship. Three
// steps:
//   1. a training build in OUT/profile-train whose code counts how often
//      each branch and call is taken (TALVERN_PGO=generate);
//   2. lib/profile-train.js runs against it, and the counts it writes at
//      exit are copied next to the matching object files of OUT;
//   3. the build in OUT, optimized with those counts (TALVERN_PGO=use).
// Only GCC takes part: with another compiler the training build writes no
// counts, and OUT is built plainly. A training build, training run or
// optimized build that fails leaves a plain build too. The modules do the
// same either way; only their speed differs.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Every counts file under `dir`, as paths relative to it, but for those of
// a training build inside it.
function countFiles(dir, rel = '') {
  let out = [];
  let entries;
  try {
    entries = fs.readdirSync(path.join(dir, rel), { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const p = path.join(rel, e.name);
    if (e.isDirectory()) {
      if (p !== 'profile-train') out = out.concat(countFiles(dir, p));
    } else if (e.name.endsWith('.gcda')) {
      out.push(p);
    }
  }
  return out;
}

function removeCounts(dir) {
  for (const f of countFiles(dir)) fs.rmSync(path.join(dir, f));
}

// The training run, into counts files under `trainDir` (counts add up
// across runs, so each run starts from none). The counts depend on nothing
// but the work when the runtime keeps to one predictable course
// (--predictable: no background threads, fixed seeds) and, on Linux,
// addresses are not randomized (setarch -R), which a few branches depend
// on: then training the same module again gives the same counts, and the
// same binary. Where setarch cannot serve (a sandbox may forbid it), the
// run goes on with random addresses, and its counts may differ a little
// from run to run. Answers whether the run succeeded.
function runTraining(root, trainDir, module) {
  const args = ['--predictable', path.join(__dirname, 'profile-train.js'), module];
  const opts = { cwd: root, stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' };
  if (process.platform === 'linux') {
    removeCounts(trainDir);
    const machine = typeof os.machine === 'function' ? os.machine() : process.arch === 'x64' ? 'x86_64' : process.arch;
    const fixed = spawnSync('setarch', [machine, '-R', process.execPath, ...args], opts);
    if (fixed.status === 0) return true;
  }
  removeCounts(trainDir);
  const r = spawnSync(process.execPath, args, opts);
  if (r.status !== 0 && r.stderr) process.stderr.write(r.stderr);
  return r.status === 0;
}

// One build into `dir` (relative to `root`, the package's folder) with
// cmake-js (`cmakeJs`, its script), TALVERN_PGO set to `pgo`, `defines`
// (more --CD options) and `jobs` as the parallel level. Configured every
// time, so that the settings always take effect: a folder once built with
// counts becomes a plain one again. Throws when a step fails.
function cmakeBuild({ root, dir, pgo, defines = [], jobs, cmakeJs }) {
  const cmake = (args) => {
    const r = spawnSync(process.execPath, [cmakeJs, ...args, '--log-level', 'error'], { cwd: root, stdio: 'inherit' });
    if (r.status !== 0) throw new Error(`cmake-js ${args[0]} failed`);
  };
  cmake(['configure', '--out', dir, `--CDTALVERN_PGO=${pgo}`, ...defines]);
  cmake(['build', '--out', dir, '--parallel', jobs]);
}

// A plain build into `out`, as cmakeBuild takes its options.
function buildPlain({ root, out, defines, jobs, cmakeJs }) {
  cmakeBuild({ root, dir: out, pgo: 'OFF', defines, jobs, cmakeJs });
}

// The profile-guided build into `out`, as cmakeBuild takes its options;
// `log` reports each step. Throws when the plain build it falls back to
// fails; answers whether the counts were used.
function buildWithProfile({ root, out, defines = [], jobs, cmakeJs, log = () => {} }) {
  const build = (dir, pgo) => cmakeBuild({ root, dir, pgo, defines, jobs, cmakeJs });
  const trainDir = path.join(out, 'profile-train');
  const outAbs = path.join(root, out);
  const trainAbs = path.join(root, trainDir);

  const plain = (why) => {
    log(`${why}: a plain build`);
    removeCounts(outAbs);
    build(out, 'OFF');
    return false;
  };
  log('profile-guided build, step 1 of 3: the training build');
  try {
    build(trainDir, 'generate');
  } catch {
    return plain('the training build failed');
  }
  log('step 2 of 3: the training run');
  const trained = runTraining(root, trainAbs, path.join(trainAbs, 'Release', 'talvern_native.node'));
  removeCounts(outAbs);
  const counts = trained ? countFiles(trainAbs) : [];
  if (counts.length === 0) return plain(trained ? 'no counts (not GCC)' : 'the training run failed');
  for (const f of counts) {
    fs.mkdirSync(path.dirname(path.join(outAbs, f)), { recursive: true });
    fs.copyFileSync(path.join(trainAbs, f), path.join(outAbs, f));
    // Compiled again, with its counts, even where nothing else changed.
    fs.rmSync(path.join(outAbs, f.replace(/\.gcda$/, '.o')), { force: true });
  }
  log(`step 3 of 3: the build, optimized with the counts of ${counts.length} files`);
  try {
    build(out, 'use');
  } catch {
    return plain('the optimized build failed');
  }
  return true;
}

module.exports = { buildPlain, buildWithProfile };
