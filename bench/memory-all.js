#!/usr/bin/env node
// Usage: node bench/memory-all.js [calls] [subject ...]
// Resident memory across many calls of each of the five functions, each
// subject in its own child process (a configuration installs once per
// process): RSS is taken after a warm-up and then at ten points up to the
// last call, with the garbage collector run before each sample, so a
// per-call leak shows up as steady growth (one byte per call is about 1 MB
// per million calls). The peer subject runs JSON.stringify on the same
// record in the same way, as the baseline of what the host's own heap
// sizing does. Not a timed test; prints one JSON line per subject.
//
// Subjects: ping, configureRejected (first calls whose pattern does not
// compile: read, compile, discard), configureConfirmed (later calls, text
// compared only), fastSerialize, fastSerializeFromJson,
// fastSerializeFromJsonDual, invalidJson (the error-line path), peer.
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { BENCH_CONFIG, medium } = require('./records.js');

const SUBJECTS = ['ping', 'configureRejected', 'configureConfirmed', 'fastSerialize', 'fastSerializeFromJson',
  'fastSerializeFromJsonDual', 'invalidJson', 'peer'];

function child(subject, calls) {
  const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
  const config = JSON.stringify(BENCH_CONFIG);
  const rejected = JSON.stringify({ ...BENCH_CONFIG, redactPatterns: [...BENCH_CONFIG.redactPatterns, '(unclosed'] });
  if (subject !== 'configureRejected' && !native.configureNative(config)) throw new Error('configuration rejected');
  const record = medium();
  const text = JSON.stringify(record);
  const broken = text.slice(0, -1);
  const calls_ = {
    ping: () => native.ping(),
    configureRejected: () => native.configureNative(rejected),
    configureConfirmed: () => native.configureNative(config),
    fastSerialize: (i) => native.fastSerialize('info', 'checkout', 1700000000000 + i, 'api', record),
    fastSerializeFromJson: (i) => native.fastSerializeFromJson('info', 'checkout', 1700000000000 + i, 'api', text),
    fastSerializeFromJsonDual: (i) => native.fastSerializeFromJsonDual('info', 'checkout', 1700000000000 + i, 'api', text),
    invalidJson: (i) => native.fastSerializeFromJson('info', 'checkout', i, 'api', broken),
    peer: () => JSON.stringify(record),
  };
  const call = calls_[subject];
  const settle = () => { global.gc(); global.gc(); };
  const warmup = Math.min(10000, Math.floor(calls / 10));
  for (let i = 0; i < warmup; i++) call(i);
  settle();
  const base = process.memoryUsage();
  const samples = [];
  const step = Math.max(1, Math.floor((calls - warmup) / 10));
  for (let i = warmup; i < calls; i++) {
    call(i);
    if ((i - warmup + 1) % step === 0) {
      settle();
      samples.push(process.memoryUsage().rss);
    }
  }
  settle();
  const end = process.memoryUsage();
  const mb = (b) => Number((b / 1048576).toFixed(2));
  // Growth over the second half of the run: the first samples include the
  // allocator and heap settling into their working size.
  const half = samples[Math.floor(samples.length / 2) - 1] ?? base.rss;
  return {
    subject,
    calls,
    rssAfterWarmupMB: mb(base.rss),
    rssEndMB: mb(end.rss),
    rssGrowthMB: mb(end.rss - base.rss),
    rssSecondHalfGrowthMB: mb(end.rss - half),
    rssSamplesMB: samples.map(mb),
    heapTotalGrowthMB: mb(end.heapTotal - base.heapTotal),
    // Live JavaScript objects after a full collection: flat unless a call
    // leaves something reachable behind.
    heapUsedGrowthMB: mb(end.heapUsed - base.heapUsed),
    // What the JavaScript heap's own growth does not explain.
    rssOutsideHeapGrowthMB: mb(end.rss - base.rss - (end.heapTotal - base.heapTotal)),
    externalGrowthMB: mb(end.external - base.external),
  };
}

if (process.argv[2] === '--child') {
  process.stdout.write(JSON.stringify(child(process.argv[3], Number(process.argv[4]))));
} else {
  const args = process.argv.slice(2);
  const calls = Number(args.find((a) => /^\d+$/.test(a))) || 1_000_000;
  const subjects = args.filter((a) => !/^\d+$/.test(a));
  for (const subject of subjects.length ? subjects : SUBJECTS) {
    if (!SUBJECTS.includes(subject)) throw new Error(`unknown subject ${subject}`);
    const r = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', subject, String(calls)],
      { encoding: 'utf8', env: process.env, maxBuffer: 16 * 1024 * 1024 });
    if (r.status !== 0) throw new Error(`${subject} failed (${r.status} ${r.signal}): ${r.stderr}`);
    console.log(r.stdout);
  }
}
