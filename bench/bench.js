#!/usr/bin/env node
'use strict';
// Usage: node bench/bench.js [--rounds N] [--shape small|medium|large] [--scaling] [--no-patterns]
// Compares fastSerialize, fastSerializeFromJson (including the caller's
// JSON.stringify) and fastSerializeFromJsonDual with JSON.stringify alone, a
// pure-JavaScript sanitizer of the same rules, and pino with redact paths.
// Candidates run interleaved, round by round, in one process so that machine
// drift hits all alike; it prints medians and the median per-round ratios.
const path = require('node:path');
const { BENCH_CONFIG: FULL_CONFIG, small, medium, large, scaled } = require('./records');
const { makeSerializer } = require('./js-sanitizer');

const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : dflt;
};
const ROUNDS = Number(opt('rounds', 15));
const onlyShape = opt('shape', null);
// Without redact patterns the figures show the walk, the sanitizer and the
// writer alone, apart from the pattern engine.
const BENCH_CONFIG = argv.includes('--no-patterns') ? { ...FULL_CONFIG, redactPatterns: [] } : FULL_CONFIG;

if (!native.configureNative(JSON.stringify(BENCH_CONFIG))) throw new Error('benchmark configuration rejected');
const jsSerialize = makeSerializer(BENCH_CONFIG);

let pino = null;
try {
  pino = require('pino');
} catch {
  // pino is a dev dependency; without it that column is left out.
}
let sink = '';
const memoryStream = { write(s) { sink = s; } };
const pinoLogger = pino && pino({
  base: { service: 'api' },
  timestamp: pino.stdTimeFunctions.isoTime,
  redact: {
    paths: ['password', 'secret', 'token', 'authorization', 'cookie', 'apiKey',
      '*.password', '*.secret', '*.token', '*.authorization', '*.cookie', '*.apiKey',
      '*.*.password', '*.*.token', 'payment.cardNumber', 'user.phone', 'users[*].password'],
    censor: '[REDACTED]',
  },
}, memoryStream);

const TS = 1700000000123;

function candidates(meta) {
  const list = [
    ['JSON.stringify', () => JSON.stringify({ level: 'info', message: 'request handled', timestamp: TS, service: 'api', ...meta })],
    ['pure JS', () => jsSerialize('info', 'request handled', TS, 'api', meta)],
  ];
  if (pinoLogger) list.push(['pino redact', () => { pinoLogger.info(meta, 'request handled'); return sink; }]);
  list.push(
    ['fastSerialize', () => native.fastSerialize('info', 'request handled', TS, 'api', meta)],
    ['fromJson+stringify', () => native.fastSerializeFromJson('info', 'request handled', TS, 'api', JSON.stringify(meta))],
    ['dual+stringify', () => native.fastSerializeFromJsonDual('info', 'request handled', TS, 'api', JSON.stringify(meta))],
  );
  return list;
}

function timeOne(fn, iterations) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) fn();
  return Number(process.hrtime.bigint() - t0) / iterations; // ns per call
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function runShape(name, meta) {
  const list = candidates(meta);
  // The peer is only a fair yardstick while it writes the very same line.
  const same = jsSerialize('info', 'request handled', TS, 'api', meta) ===
    native.fastSerialize('info', 'request handled', TS, 'api', meta);
  // Calibrate so that one timed batch takes about 20 ms.
  const iters = list.map(([, fn]) => {
    for (let i = 0; i < 200; i++) fn();
    const ns = timeOne(fn, 200);
    return Math.max(10, Math.round(20e6 / ns));
  });
  const samples = list.map(() => []);
  for (let r = 0; r < ROUNDS; r++) {
    for (let k = 0; k < list.length; k++) {
      const idx = (k + r) % list.length; // rotate the order every round
      samples[idx].push(timeOne(list[idx][1], iters[idx]));
    }
  }
  const base = samples[0];
  const js = samples[1];
  console.log(`\n${name} record (${Buffer.byteLength(JSON.stringify(meta))} bytes of JSON metadata), ${ROUNDS} rounds` +
    `${BENCH_CONFIG === FULL_CONFIG ? '' : ', no redact patterns'}; pure JS line ${same ? 'equals' : 'DIFFERS FROM'} fastSerialize's`);
  console.log('candidate'.padEnd(20) + 'median µs'.padStart(11) + '  ×JSON.stringify' + '  ×pure JS');
  for (let k = 0; k < list.length; k++) {
    const ratioBase = median(samples[k].map((v, r) => v / base[r]));
    const ratioJs = median(samples[k].map((v, r) => v / js[r]));
    console.log(list[k][0].padEnd(20) + (median(samples[k]) / 1000).toFixed(2).padStart(11) +
      ratioBase.toFixed(2).padStart(17) + ratioJs.toFixed(2).padStart(11));
  }
  printFastSerializeTargets(name, list, samples);
  const single = samples[list.findIndex(([n]) => n === 'fromJson+stringify')];
  const dual = samples[list.findIndex(([n]) => n === 'dual+stringify')];
  console.log(`dual / single: ${median(dual.map((v, r) => v / single[r])).toFixed(2)}`);
}

// fastSerialize against its targets, each ratio to a peer of the same run:
// JSON.stringify (at most 2.0 on the small record, 1.5 on the others), the
// pure-JavaScript sanitizer (at least 3 times faster) and pino (faster).
function printFastSerializeTargets(shape, list, samples) {
  const at = (n) => samples[list.findIndex(([c]) => c === n)];
  const fast = at('fastSerialize');
  const ratio = (peer) => median(fast.map((v, r) => v / peer[r]));
  const checks = [['JSON.stringify', shape === 'small' ? 2.0 : 1.5], ['pure JS', 1 / 3]];
  if (pinoLogger) checks.push(['pino redact', 1]);
  console.log('fastSerialize targets: ' + checks.map(([peer, limit]) => {
    const x = ratio(at(peer));
    return `×${peer} ${x.toFixed(2)} (${peer === 'pino redact' ? '<' : '≤'} ${limit.toFixed(2)} ${x <= limit ? 'met' : 'NOT met'})`;
  }).join(', '));
}

// Per-byte cost of the same record family at four sizes. The sizes are
// interleaved round by round like the shapes' candidates, and the flatness
// figure is the median of the per-round ratios of 1 MB to 10 KB.
function runScaling() {
  const sizes = [1e3, 1e4, 1e5, 1e6];
  const names = ['fastSerialize', 'fromJson', 'dual'];
  const cases = sizes.map((bytes) => {
    const meta = scaled(bytes);
    const text = JSON.stringify(meta);
    return {
      bytes,
      n: Buffer.byteLength(text),
      iters: Math.max(3, Math.round(2e6 / bytes)),
      fns: [
        () => native.fastSerialize('info', 'm', TS, 'api', meta),
        () => native.fastSerializeFromJson('info', 'm', TS, 'api', text),
        () => native.fastSerializeFromJsonDual('info', 'm', TS, 'api', text),
      ],
    };
  });
  for (const c of cases) for (const fn of c.fns) fn();
  const perByte = cases.map(() => names.map(() => []));
  const rounds = Math.min(ROUNDS, 9);
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < cases.length; k++) {
      const c = cases[(k + r) % cases.length];
      const ci = cases.indexOf(c);
      c.fns.forEach((fn, f) => perByte[ci][f].push(timeOne(fn, c.iters) / c.n));
    }
  }
  console.log(`\nscaling: ns per byte of JSON metadata (median of ${rounds} interleaved rounds)`);
  console.log('size'.padEnd(12) + names.map((n) => n.padStart(15)).join(''));
  cases.forEach((c, ci) => {
    console.log(`${c.bytes / 1000} KB`.padEnd(12) + perByte[ci].map((xs) => median(xs).toFixed(2).padStart(15)).join(''));
  });
  const at = (bytes) => sizes.indexOf(bytes);
  console.log('1 MB / 10 KB'.padEnd(12) + names.map((_, f) =>
    median(perByte[at(1e6)][f].map((v, r) => v / perByte[at(1e4)][f][r])).toFixed(2).padStart(15)).join(''));
}

const shapes = { small: small(), medium: medium(), large: large() };
for (const [name, meta] of Object.entries(shapes)) if (!onlyShape || onlyShape === name) runShape(name, meta);
if (!onlyShape || argv.includes('--scaling')) runScaling();
