#!/usr/bin/env node
'use strict';
// Usage: node bench/bench.js [--rounds N] [--shape small|medium|large] [--scaling] [--no-patterns] [--no-integrations]
// Compares fastSerialize, fastSerializeFromJson (including the caller's
// JSON.stringify) and fastSerializeFromJsonDual with JSON.stringify alone, a
// pure-JavaScript sanitizer of the same rules, and pino with redact paths.
// Candidates run interleaved, round by round, in one process so that machine
// drift hits all alike; it prints medians and the median per-round ratios,
// then the performance targets with the ratio each one is judged by, all
// taken from this run. "Flat" per-byte cost is read as 1 MB costing at most
// 1.2 times per byte what 10 KB costs.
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
  const pinoSamples = pinoLogger ? samples[list.findIndex(([n]) => n === 'pino redact')] : null;
  console.log('candidate'.padEnd(20) + 'median µs'.padStart(11) + '  ×JSON.stringify' + '  ×pure JS' +
    (pinoSamples ? '  ×pino' : ''));
  const ratios = {};
  for (let k = 0; k < list.length; k++) {
    const ratioBase = median(samples[k].map((v, r) => v / base[r]));
    const ratioJs = median(samples[k].map((v, r) => v / js[r]));
    const ratioPino = pinoSamples ? median(samples[k].map((v, r) => v / pinoSamples[r])) : NaN;
    ratios[list[k][0]] = { stringify: ratioBase, pureJs: ratioJs, pino: ratioPino };
    console.log(list[k][0].padEnd(20) + (median(samples[k]) / 1000).toFixed(2).padStart(11) +
      ratioBase.toFixed(2).padStart(17) + ratioJs.toFixed(2).padStart(11) +
      (pinoSamples ? ratioPino.toFixed(2).padStart(8) : ''));
  }
  const single = samples[list.findIndex(([n]) => n === 'fromJson+stringify')];
  const dual = samples[list.findIndex(([n]) => n === 'dual+stringify')];
  const dualRatio = median(dual.map((v, r) => v / single[r]));
  console.log(`dual / single: ${dualRatio.toFixed(2)}`);
  results.shapes[name] = { ratios, dual: dualRatio };
}

// Everything the targets are judged by, filled in as the shapes and the
// scaling table run.
const results = { shapes: {}, scaling: null };

// Per-byte cost of the same record family at four sizes. The sizes are
// interleaved round by round like the shapes' candidates, and the flatness
// figure is the median of the per-round ratios of 1 MB to 10 KB. The last
// column is the host alone: making a string of the line's bytes
// (Buffer#toString, which copies them into a new string as the add-on's
// results do), per byte of metadata, for the part of each result that no
// add-on can do otherwise.
function runScaling() {
  const sizes = [1e3, 1e4, 1e5, 1e6];
  const names = ['fastSerialize', 'fromJson', 'dual', 'host string'];
  const cases = sizes.map((bytes) => {
    const meta = scaled(bytes);
    const text = JSON.stringify(meta);
    const line = Buffer.from(native.fastSerializeFromJson('info', 'm', TS, 'api', text), 'latin1');
    return {
      bytes,
      n: Buffer.byteLength(text),
      iters: Math.max(3, Math.round(2e6 / bytes)),
      fns: [
        () => native.fastSerialize('info', 'm', TS, 'api', meta),
        () => native.fastSerializeFromJson('info', 'm', TS, 'api', text),
        () => native.fastSerializeFromJsonDual('info', 'm', TS, 'api', text),
        () => line.toString('latin1'),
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
  const flat = names.map((_, f) => median(perByte[at(1e6)][f].map((v, r) => v / perByte[at(1e4)][f][r])));
  console.log('1 MB / 10 KB'.padEnd(12) + flat.map((x) => x.toFixed(2).padStart(15)).join(''));
  // For reference, not a target: the same ratio with the host's part taken
  // off each round, one string of the line for the single functions and two
  // for the dual.
  const strings = [1, 1, 2];
  const own = strings.map((k, f) => median(perByte[at(1e6)][f].map((v, r) => {
    const host = perByte[at(1e6)][3][r];
    const host10 = perByte[at(1e4)][3][r];
    return (v - k * host) / (perByte[at(1e4)][f][r] - k * host10);
  })));
  console.log('less host'.padEnd(12) + own.map((x) => x.toFixed(2).padStart(15)).join('') +
    '  (1 MB / 10 KB without the strings the host makes: one, or two for the dual)');
  results.scaling = Object.fromEntries(names.map((n, f) => [n, flat[f]]));
}

// The targets, each with its bound and this run's ratio against the peer
// measured in the same run.
function printTargets() {
  const rows = [];
  const add = (target, value, bound) => rows.push([target, value, bound]);
  const bounds = { small: [2.0, 1.8], medium: [1.5, 1.5], large: [1.5, 1.5] };
  for (const [shape, r] of Object.entries(results.shapes)) {
    const [fast, fromJson] = bounds[shape];
    add(`${shape}: fastSerialize ×JSON.stringify`, r.ratios.fastSerialize.stringify, fast);
    add(`${shape}: fromJson+stringify ×JSON.stringify`, r.ratios['fromJson+stringify'].stringify, fromJson);
    if (shape !== 'large') {
      add(`${shape}: fastSerialize ×pino redact`, r.ratios.fastSerialize.pino, 1.0);
      add(`${shape}: fromJson+stringify ×pino redact`, r.ratios['fromJson+stringify'].pino, 1.0);
    }
    add(`${shape}: fastSerialize ×pure JS`, r.ratios.fastSerialize.pureJs, 1 / 3);
    add(`${shape}: fromJson+stringify ×pure JS`, r.ratios['fromJson+stringify'].pureJs, 1 / 3);
    add(`${shape}: dual ×single (both +stringify)`, r.dual, 1.25);
  }
  if (results.scaling) {
    for (const [n, v] of Object.entries(results.scaling)) {
      if (n !== 'host string') add(`${n}: per byte, 1 MB ×10 KB`, v, 1.2);
    }
  }
  console.log('\ntargets (ratio from this run, at most the bound)');
  console.log('target'.padEnd(44) + 'ratio'.padStart(8) + 'bound'.padStart(8) + '  verdict');
  for (const [target, value, bound] of rows) {
    const verdict = Number.isNaN(value) ? 'no peer (pino not installed)' : value <= bound ? 'met' : 'not met';
    console.log(target.padEnd(44) + (Number.isNaN(value) ? '-' : value.toFixed(2)).padStart(8) +
      bound.toFixed(2).padStart(8) + `  ${verdict}`);
  }
  console.log('pattern engine against RE2: build with -DTALVERN_BUILD_BENCH=ON and run regex_bench; ' +
    'memory over a million calls: node bench/memory-all.js');
}

const shapes = { small: small(), medium: medium(), large: large() };
for (const [name, meta] of Object.entries(shapes)) if (!onlyShape || onlyShape === name) runShape(name, meta);
if (!onlyShape || argv.includes('--scaling')) runScaling();
printTargets();

// The logger integrations against each logger's own redaction (--no-integrations leaves them out).
if (!argv.includes('--no-integrations')) {
  require('./integrations').runIntegrations(BENCH_CONFIG, shapes[onlyShape || 'medium'], Math.min(ROUNDS, 11))
    .catch((err) => { console.error(err); process.exitCode = 1; });
}
