#!/usr/bin/env node
// Usage: node --expose-gc bench/memory-fast-serialize.js [calls] [--peer]
// Resident memory across many fastSerialize calls on the medium record:
// sampled after the first thousand calls and again at the end, so a per-call
// leak shows up as growth (one byte per call is 1 MB per million calls).
// --peer runs JSON.stringify of the same record instead, to show how much of
// the growth the JavaScript heap shows without the add-on doing anything.
// Not a timed test; prints the figures only.
'use strict';
const path = require('node:path');
const { BENCH_CONFIG, medium } = require('./records.js');

const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
const args = process.argv.slice(2);
const peer = args.includes('--peer');
const calls = Number(args.find((a) => /^\d+$/.test(a))) || 1_000_000;
const warmup = 1000;

if (!native.configureNative(JSON.stringify(BENCH_CONFIG))) throw new Error('configuration rejected');
const record = medium();
const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(2);
const settle = () => { if (global.gc) { global.gc(); global.gc(); } };

const call = peer
  ? () => JSON.stringify(record)
  : (i) => native.fastSerialize('info', 'checkout', 1700000000000 + i, 'api', record);

let length = 0;
for (let i = 0; i < warmup; i++) length += call(i).length;
settle();
const base = process.memoryUsage();
const samples = [];
const step = Math.max(1, Math.floor((calls - warmup) / 10));
for (let i = warmup; i < calls; i++) {
  length += call(i).length;
  if ((i - warmup + 1) % step === 0) {
    settle();
    const m = process.memoryUsage();
    samples.push([m.rss, m.heapTotal]);
  }
}
settle();
const end = process.memoryUsage();
console.log(JSON.stringify({
  subject: peer ? 'JSON.stringify' : 'fastSerialize',
  calls,
  lineBytes: Math.round(length / calls),
  gcExposed: Boolean(global.gc),
  rssAfterWarmupMB: Number(mb(base.rss)),
  rssEndMB: Number(mb(end.rss)),
  rssGrowthMB: Number(mb(end.rss - base.rss)),
  rssSamplesMB: samples.map(([rss]) => Number(mb(rss))),
  heapTotalSamplesMB: samples.map(([, heap]) => Number(mb(heap))),
  heapTotalGrowthMB: Number(mb(end.heapTotal - base.heapTotal)),
  heapUsedGrowthMB: Number(mb(end.heapUsed - base.heapUsed)),
  // What the JavaScript heap's own sizing does not explain.
  rssOutsideHeapGrowthMB: Number(mb(end.rss - base.rss - (end.heapTotal - base.heapTotal))),
  externalGrowthMB: Number(mb(end.external - base.external)),
}));
