#!/usr/bin/env node
// Usage: node tools/stage-release.js OUT [--prebuilds DIR] [--all]
// Lays out what a release publishes: OUT/native holds the main package's
// packed files, its package.json given an optional dependency on the binary
// package of every release platform at the same version; OUT/<platform key>
// holds each binary package found in DIR (prebuilds/ unless given), as
// tools/prebuild.js made it. --all fails unless every release platform has
// its binary package with every module in it. Prints the folders to publish,
// binary packages first.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, MODULES, RELEASE_PLATFORMS, platformPackage } = require('../lib/prebuilds.js');
const { copyPackedFiles } = require('./packed-files.js');

const args = process.argv.slice(2);
const flag = (name) => { const i = args.indexOf(name); return i >= 0 ? args.splice(i, 2)[1] : undefined; };
const prebuilds = path.resolve(flag('--prebuilds') || path.join(ROOT, 'prebuilds'));
const all = args.includes('--all');
const out = args.find((a) => !a.startsWith('--'));
if (!out) {
  console.error('usage: node tools/stage-release.js OUT [--prebuilds DIR] [--all]');
  process.exit(1);
}

if (fs.existsSync(out) && fs.readdirSync(out).length) {
  console.error(`stage-release: ${out} must be a new or empty folder`);
  process.exit(1);
}
const mainDir = path.join(path.resolve(out), 'native');
copyPackedFiles(mainDir);
const manifestFile = path.join(mainDir, 'package.json');
const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
manifest.optionalDependencies = Object.fromEntries(RELEASE_PLATFORMS.map((key) => [platformPackage(key), manifest.version]));
fs.writeFileSync(manifestFile, `${JSON.stringify(manifest, null, 2)}\n`);

const staged = [];
const problems = [];
for (const key of RELEASE_PLATFORMS) {
  const dir = path.join(prebuilds, key);
  if (!fs.existsSync(path.join(dir, 'package.json'))) {
    if (all) problems.push(`${key}: no binary package in ${dir}`);
    continue;
  }
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  if (pkg.name !== platformPackage(key) || pkg.version !== manifest.version) {
    problems.push(`${key}: ${dir} holds ${pkg.name}@${pkg.version}, not ${platformPackage(key)}@${manifest.version}`);
  }
  for (const name of MODULES) {
    if (!fs.existsSync(path.join(dir, `${name}.node`))) problems.push(`${key}: ${name}.node is missing`);
  }
  fs.cpSync(dir, path.join(path.resolve(out), key), { recursive: true });
  staged.push(path.join(path.resolve(out), key));
}
if (problems.length) {
  console.error(`stage-release: ${problems.join('; ')}`);
  process.exit(1);
}
for (const dir of [...staged, mainDir]) console.log(dir);
