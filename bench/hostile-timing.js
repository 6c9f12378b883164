#!/usr/bin/env node
// Usage: node bench/hostile-timing.js
// Running times of the hostile inputs whose cost must stay linear, as
// ratios measured in one run (the machines are shared and noisy, so only
// ratios mean anything):
// - a string value of 5 MB and of 50 MB, cut to maxStringLength 300: the
//   50/5 time ratio (10 is linear), and the time against JSON.stringify of
//   the same object;
// - the redact patterns (a|aa)+$ and (\w+\s?)+$ on texts of 1, 10 and 100 KB
//   built to defeat backtracking: the scaling ratios (10 is linear), the time
//   against the plain literal pattern "zzz" on the same text, and the time
//   JavaScript's own backtracking RegExp takes on the same patterns for
//   texts of a few dozen characters;
// - a call under 10,000 redact patterns against one under a single pattern.
// Each configuration runs in its own child process. Not a test; prints
// JSON lines.
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function best(fn, reps) {
  let min = Infinity;
  for (let r = 0; r < reps; r++) {
    const t = process.hrtime.bigint();
    fn();
    min = Math.min(min, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return min;  // milliseconds
}

const r2 = (x) => Number(x.toFixed(2));

const jobs = {
  bigString(native) {
    native.configureNative(JSON.stringify({ maxStringLength: 300 }));
    const small = { s: 'a'.repeat(5 * 1024 * 1024) };
    const mid = { s: 'a'.repeat(25 * 1024 * 1024) };
    const big = { s: 'a'.repeat(50 * 1024 * 1024) };
    const ser = (o) => native.fastSerialize('l', 'm', 0, 's', o);
    const textSmall = JSON.stringify(small), textBig = JSON.stringify(big);
    const fj = (t) => native.fastSerializeFromJson('l', 'm', 0, 's', t);
    const t = {
      walk5: best(() => ser(small), 5), walk25: best(() => ser(mid), 5), walk50: best(() => ser(big), 5),
      text5: best(() => fj(textSmall), 5), text50: best(() => fj(textBig), 5),
      stringify50: best(() => JSON.stringify(big), 5),
    };
    return {
      case: '50 MB string', ms: Object.fromEntries(Object.entries(t).map(([k, v]) => [k, r2(v)])),
      walkRatio50to5: r2(t.walk50 / t.walk5), walkRatio50to25: r2(t.walk50 / t.walk25), textRatio50to5: r2(t.text50 / t.text5),
      walk50VsStringify50: r2(t.walk50 / t.stringify50),
    };
  },
  redos(native, pattern) {
    native.configureNative(JSON.stringify({ maxStringLength: 1e9, redactPatterns: [pattern] }));
    const make = pattern.startsWith('(a')
      ? (n) => 'a'.repeat(n) + '!'
      : (n) => 'word '.repeat(Math.ceil(n / 5)).slice(0, n) + '!';
    const ser = (s) => native.fastSerialize('l', 'm', 0, 's', { v: s });
    const ms = {};
    for (const kb of [1, 10, 100]) ms[`${kb}KB`] = r2(best(() => ser(make(kb * 1024)), 5));
    const js = {};
    const re = new RegExp(pattern);
    for (const n of [20, 25, 30]) js[`${n}chars`] = r2(best(() => re.test(make(n)), 1));
    return { case: pattern, ms, ratio10to1: r2(ms['10KB'] / ms['1KB']), ratio100to10: r2(ms['100KB'] / ms['10KB']), jsRegExpMs: js };
  },
  literal(native) {
    native.configureNative(JSON.stringify({ maxStringLength: 1e9, redactPatterns: ['zzz'] }));
    const s = 'a'.repeat(10 * 1024) + '!';
    return { case: 'zzz', ms10KB: best(() => native.fastSerialize('l', 'm', 0, 's', { v: s }), 5) };
  },
  manyPatterns(native, count) {
    const pad = (i) => String(i).padStart(4, '0');
    native.configureNative(JSON.stringify({ redactPatterns: Array.from({ length: count }, (_, i) => `tok${pad(i)}`) }));
    const meta = { a: 'a short value tok0042', b: 'another one', c: 'x'.repeat(200) };
    return { case: `${count} patterns`, ms: best(() => native.fastSerialize('l', 'm', 0, 's', meta), 20) };
  },
};

if (process.argv[2] === '--child') {
  const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
  const [, , , name, arg] = process.argv;
  process.stdout.write(JSON.stringify(jobs[name](native, arg && /^\d+$/.test(arg) ? Number(arg) : arg)));
} else {
  const run = (...args) => {
    const r = spawnSync(process.execPath, ['--max-old-space-size=4096', __filename, '--child', ...args],
      { encoding: 'utf8', env: process.env, maxBuffer: 16 * 1024 * 1024 });
    if (r.status !== 0) throw new Error(`${args.join(' ')} failed (${r.status} ${r.signal}): ${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  console.log(JSON.stringify(run('bigString')));
  const literal = run('literal');
  for (const p of ['(a|aa)+$', '(\\w+\\s?)+$']) {
    const r = run('redos', p);
    console.log(JSON.stringify({ ...r, vsLiteral10KB: r2(r.ms['10KB'] / literal.ms10KB) }));
  }
  const one = run('manyPatterns', '1');
  const many = run('manyPatterns', '10000');
  console.log(JSON.stringify({ case: '10,000 patterns vs 1', msOne: r2(one.ms), msMany: r2(many.ms), ratio: r2(many.ms / one.ms) }));
}
