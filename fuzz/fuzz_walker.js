#!/usr/bin/env node
// Usage: node fuzz/fuzz_walker.js [SECONDS] [SEED]
// Random hostile JavaScript values for fastSerialize (nested objects and
// arrays, getters that throw or mutate, proxies, cycles, symbols, typed
// arrays, long and odd strings with lone surrogates and control
// characters), plus their JSON text for the two JSON-text functions. Every
// call must either return a line that is valid JSON (or the error line) or
// throw an Error; the process must not crash. Best run against a module
// built with the address and undefined-behaviour sanitizers, the runtime
// preloaded (see .ci/run). Prints the number of calls made.
'use strict';
const path = require('node:path');
const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));

const seconds = Number(process.argv[2]) || 60;
let seed = Number(process.argv[3]) || Date.now() % 1e9;
console.log(`seed ${seed}`);
const rnd = () => {
  // xorshift32: reproducible from the printed seed.
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
};
const pick = (a) => a[Math.floor(rnd() * a.length)];
const int = (n) => Math.floor(rnd() * n);

const PIECES = ['a', 'password', 'card', '4111', '\x1b[31m', '\x1b[', '\x9b', '\uD800', '\uDC00', '\uD83D\uDE00',
  '\u0000', '\n', '"', '\\', 'é', 'Σ', '\uFFFF', '\u{10FFFF}', '\u2028', ' ', 'x@y.com', '_truncated', 'REDACTED'];

function str() {
  if (rnd() < 0.02) return pick(PIECES).repeat(1 + int(20000));
  let s = '';
  for (let i = int(8); i > 0; i--) s += pick(PIECES);
  return s;
}

// Nodes left for the value being built, so that shared subtrees and long
// arrays keep it (and its JSON text) small.
let budget = 0;

function value(depth, root) {
  const r = rnd();
  if (depth > 6 || r < 0.3 || --budget < 0) {
    return pick([() => null, () => undefined, () => true, () => int(1e6) - 5e5, () => rnd() * 1e300, () => NaN,
      () => -0, () => Infinity, str, str, () => Symbol('s'), () => () => 1, () => 10n ** 30n])();
  }
  if (r < 0.45) {
    const n = rnd() < 0.05 ? 990 + int(30) : int(6);
    const a = [];
    for (let i = 0; i < n; i++) a.push(value(depth + 1, root));
    if (rnd() < 0.1) a.length += int(3);  // holes
    return a;
  }
  if (r < 0.5) return new Uint8Array(int(600));
  if (r < 0.55) return Object.assign(new Error(str()), { code: str() });
  if (r < 0.6 && root.length) {
    budget -= 200;  // a shared subtree may be walked and written several times
    return pick(root);  // cycles and shared subtrees
  }
  const o = rnd() < 0.05 ? Object.create(null) : {};
  root.push(o);
  const n = rnd() < 0.03 ? 495 + int(10) : int(6);
  for (let i = 0; i < n; i++) {
    const k = rnd() < 0.5 ? str() : `k${i}`;
    const kind = rnd();
    if (kind < 0.05) {
      Object.defineProperty(o, k, { enumerable: true, configurable: true, get() { throw new Error('getter'); } });
    } else if (kind < 0.1) {
      Object.defineProperty(o, k, { enumerable: true, configurable: true, get() { for (const key of Object.keys(o).slice(0, 2)) delete o[key]; o[str()] = str(); return 1; } });
    } else {
      Object.defineProperty(o, k, { value: value(depth + 1, root), enumerable: true, configurable: true, writable: true });
    }
  }
  if (rnd() < 0.05) {
    return new Proxy(o, pick([{}, { ownKeys() { throw new Error('trap'); } }, { get(t, k) { return k === 'x' ? t : t[k]; } }]));
  }
  return o;
}

const configs = [
  { sensitiveFields: ['password', ''], redactPatterns: ['\\d{4}', '(a|aa)+$'], maxDepth: 4, maxStringLength: 64,
    maskingRules: [{ pattern: 'card', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } }, { pattern: '^k1$' }] },
];
if (rnd() < 0.8) native.configureNative(JSON.stringify(configs[0]));

const isLine = (l) => l === '[TALVERN_NATIVE_ERROR]: invalid metadata json' || l === '[TALVERN_NATIVE_ERROR]: serialize error' ||
  typeof JSON.parse(l) === 'object';
const until = Date.now() + seconds * 1000;
let calls = 0;
while (Date.now() < until) {
  budget = 2000;
  const v = value(0, []);
  try {
    const line = native.fastSerialize(str(), str(), rnd() * 1e13, str(), v);
    if (!isLine(line)) throw new Error(`not a line: ${line}`);
  } catch (e) {
    if (!(e instanceof Error) || /not a line/.test(e.message)) throw e;
  }
  let text;
  try { text = JSON.stringify(v); } catch { text = str(); }
  if (text !== undefined && text.length > 1e6) text = text.slice(0, 1e6);
  if (text === undefined) text = str();
  if (rnd() < 0.3) text = text.slice(0, int(text.length + 1));
  const single = native.fastSerializeFromJson('l', 'm', 0, 's', text);
  const dual = native.fastSerializeFromJsonDual('l', 'm', 0, 's', text);
  if (!isLine(single) || !isLine(dual.masked) || !isLine(dual.raw) || single !== dual.masked) {
    throw new Error(`JSON-text lines disagree for ${JSON.stringify(text).slice(0, 200)}`);
  }
  calls += 3;
}
console.log(`calls ${calls}`);
