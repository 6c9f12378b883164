#!/usr/bin/env node
// Usage: node lib/profile-train.js MODULE
// The training run of a profile-guided build (see lib/profile-build.js):
// loads the module built to count branches and calls, and gives it the
// kind of work a logging service gives it, so that the counts it writes
// at exit show the compiler which paths are hot. Records of many shapes
// (request logs, users, arrays of items, errors, nested and wide values,
// escapes, non-ASCII text, long strings, invalid texts) through the three
// serialize functions, under a configuration with sensitive names, redact
// patterns and masking rules, after a few calls under the fallback. The
// run is deterministic: the same module gets the same counts.
'use strict';

const path = require('node:path');

const file = process.argv[2];
if (!file) {
  console.error('usage: node lib/profile-train.js MODULE');
  process.exit(2);
}
const native = require(path.resolve(file));

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}
const r = rng(20261230);
const int = (n) => Math.floor(r() * n);
const pick = (xs) => xs[int(xs.length)];
const chance = (p) => r() < p;

const WORDS = ['request', 'handled', 'user', 'order', 'cache', 'miss', 'retry', 'upstream', 'latency',
  'queue', 'shard', 'region', 'payment', 'declined', 'session', 'expired', 'timeout', 'connected'];
const KEYS = ['id', 'name', 'status', 'count', 'kind', 'value', 'enabled', 'region', 'version', 'path',
  'attempt', 'reason', 'code', 'size', 'owner', 'createdAt', 'updatedAt', 'tags', 'meta', 'detail'];
const SENSITIVE = ['password', 'token', 'secret', 'authorization', 'cookie', 'apiKey', 'api_key'];
const ODD = ['naïve café', 'Grüße aus Köln', '日本語のログ', 'emoji 🚀 ok', 'quote " and \\ back',
  'line\nbreak\ttab', '\u001b[31mred\u001b[0m alert', 'ctrl \u0001 byte', 'zero width \u200b here'];

const words = (n) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
const email = () => `${pick(WORDS)}.${int(1000)}@example.${pick(['com', 'org', 'net'])}`;
const card = () => Array.from({ length: 4 }, () => String(1000 + int(9000))).join(chance(0.5) ? '-' : '');
const phone = () => `+${1 + int(60)} (${100 + int(900)}) ${100 + int(900)}-${1000 + int(9000)}`;

function scalar() {
  switch (int(10)) {
    case 0: return int(100000);
    case 1: return -int(1000);
    case 2: return Math.round(r() * 1e5) / 100;
    case 3: return chance(0.5);
    case 4: return null;
    case 5: return r() * 1e21;
    case 6: return chance(0.3) ? pick(ODD) : words(1 + int(6));
    case 7: return `${pick(WORDS)} ${email()}`;
    case 8: return `id-${int(1e9).toString(16)}`;
    default: return words(2 + int(10));
  }
}

// A nested value; now and then an array or object past the item and key
// limits, of scalars only.
function value(depth) {
  if (depth > 10 || chance(0.55)) return scalar();
  if (chance(0.35)) {
    if (chance(0.03)) return Array.from({ length: 1200 }, scalar);
    return Array.from({ length: int(6) }, () => value(depth + 1));
  }
  const o = {};
  if (chance(0.03)) {
    for (let i = 600; i > 0; i--) o[`k${i}`] = scalar();
    return o;
  }
  const n = 1 + int(6);
  for (let i = 0; i < n; i++) o[pick(KEYS) + (chance(0.2) ? i : '')] = value(depth + 1);
  return o;
}

// The record of a request, its shape fixed by `shape` (one of a service's
// log statements), its values new each time.
function requestRecord(shape) {
  const rec = {
    requestId: `req-${int(1e9).toString(16)}`,
    traceId: Array.from({ length: 32 }, () => '0123456789abcdef'[int(16)]).join(''),
    route: `/api/v${1 + int(3)}/${pick(WORDS)}`,
    method: pick(['GET', 'POST', 'PUT', 'DELETE']),
    status: pick([200, 201, 204, 400, 401, 404, 500]),
    durationMs: Math.round(r() * 50000) / 100,
  };
  if (shape & 1) {
    rec.user = { id: int(1e6), name: `${pick(WORDS)} ${pick(WORDS)}`, email: email(), password: words(2), phone: phone() };
    if (shape & 16) rec.user.prefs = { theme: pick(['dark', 'light']), locale: pick(['en-GB', 'de-DE', 'fr-FR']) };
  }
  if (shape & 2) {
    rec.payment = { cardNumber: card(), iban: `DE89${370400440532013000 + int(1e6)}`, amount: Math.round(r() * 1e5) / 100, currency: pick(['EUR', 'USD']) };
  }
  if (shape & 4) {
    rec.headers = {
      authorization: `Bearer ${Array.from({ length: 24 }, () => 'abcdefXYZ0123456789._-'[int(22)]).join('')}`,
      'user-agent': 'Mozilla/5.0 (X11; Linux x86_64)',
      accept: 'application/json',
    };
  }
  if (shape & 8) {
    rec.items = Array.from({ length: 1 + int(12) }, (_, i) => ({ sku: `SKU-${1000 + i}`, qty: 1 + int(5), price: int(10000) / 100 }));
  }
  if (shape & 32) rec.session = { token: `tok_${int(1e9)}`, createdAt: '2024-01-02T03:04:05Z' };
  if (shape & 64) rec.summary = `\u001b[32m${words(3)}\u001b[0m for order ${int(1e4)}`;
  if (shape & 128) rec.tags = Array.from({ length: 1 + int(4) }, () => pick(WORDS));
  return rec;
}

function loginRecord() {
  return { userId: int(1e6), email: email(), mobile: phone(), password: words(1), ip: `10.${int(256)}.${int(256)}.${int(256)}`, ok: chance(0.9) };
}

function queryRecord() {
  return { query: `SELECT * FROM ${pick(WORDS)} WHERE id = $1`, params: [int(1e6), pick(WORDS)], rows: int(500), durationMs: r() * 40 };
}

function largeRecord() {
  const rec = {};
  for (let i = 0; i < 150; i++) rec[`field_${i}`] = i % 3 === 0 ? words(8) : i * 7.25;
  rec.events = Array.from({ length: 80 }, (_, i) => ({ id: i, kind: 'event', at: 1.7e12 + i, detail: { msg: words(6) } }));
  rec.users = Array.from({ length: 60 }, (_, i) => ({ id: i, email: `user${i}@example.com`, password: `pw${i}`, phone: phone() }));
  rec.text = words(300);
  return rec;
}

function errorRecord() {
  const err = new Error(words(4));
  err.code = `E${int(1000)}`;
  return { err, attempt: int(5), requestId: `req-${int(1e6)}` };
}

// A service's log statements: a few shapes, logged again and again with
// new values, most of them often and some seldom; now and then a value of
// any shape, odd texts included.
const SITES = [
  [30, () => requestRecord(1 | 2 | 4 | 8 | 16 | 32 | 64 | 128)],
  [20, () => requestRecord(0)],
  [12, () => requestRecord(4 | 8)],
  [10, () => requestRecord(1 | 32)],
  [10, loginRecord],
  [8, queryRecord],
  [4, errorRecord],
  [4, () => ({ job: pick(WORDS), detail: value(1), note: chance(0.5) ? pick(ODD) : words(40) })],
  [1, largeRecord],
  [1, () => value(0)],
];
const weight = SITES.reduce((sum, [w]) => sum + w, 0);
function record() {
  let x = int(weight);
  for (const [w, make] of SITES) {
    if (x < w) return make();
    x -= w;
  }
  return SITES[0][1]();
}
const pool = Array.from({ length: 400 }, record);
const texts = pool.map((m) => JSON.stringify(m));
const oddTexts = ['', 'null', '{}', '[]', '42', '"text"', '{"a":', '{"a":1,}', '{"a":1}x', ' { "spaced" : [ 1 , 2 ] } ',
  '{"dup":1,"dup":2}', '{"\\u0070assword":"x","n":1e400,"m":-0,"f":1.5e-7}', '{"deep":' + '['.repeat(130) + ']'.repeat(130) + '}'];
const levels = ['info', 'warn', 'error', 'debug'];

function exercise(rounds) {
  let size = 0;
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < pool.length; i++) {
      const ts = 1.7e12 + round * 1000 + i;
      const level = levels[(i + round) % levels.length];
      size += native.fastSerialize(level, 'request handled', ts, 'api', pool[i]).length;
      size += native.fastSerializeFromJson(level, 'request handled', ts, 'api', texts[i]).length;
      if (i % 2 === 0) size += native.fastSerializeFromJsonDual(level, 'request handled', ts, 'api', texts[i]).raw.length;
    }
    for (const t of oddTexts) {
      size += native.fastSerializeFromJson('info', 'odd', 0, 'api', t).length;
      size += native.fastSerializeFromJsonDual('info', 'odd', 0, 'api', t).masked.length;
    }
  }
  return size;
}

native.ping();
// The fallback, before any configuration is installed.
exercise(1);
const installed = native.configureNative(JSON.stringify({
  sensitiveFields: SENSITIVE,
  maskingRules: [
    { pattern: 'phone|mobile', flags: 'i', spec: { scope: 'digits', unmaskStart: 1, unmaskEnd: 2 } },
    { pattern: '(card|pan)', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } },
    { pattern: '^iban$', spec: { unmaskStart: 4, unmaskEnd: 2 } },
  ],
  redactPatterns: [
    '[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}',
    '(?i)bearer\\s+[A-Za-z0-9._~+/-]+=*',
    '\\b[0-9]{13,16}\\b',
    '\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b',
  ],
  maxStringLength: 1024,
  maxDepth: 8,
  sanitize: true,
}));
if (!installed) throw new Error('the training configuration was not installed');
exercise(10);
