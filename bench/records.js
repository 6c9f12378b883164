'use strict';
// Deterministic record shapes shared by the benchmarks: small, medium and
// large, plus a size-scaled family for the per-byte table.

const BENCH_CONFIG = {
  sensitiveFields: ['password', 'secret', 'token', 'authorization', 'cookie', 'apikey', 'api_key'],
  redactPatterns: [
    '[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}',
    '[Bb]earer\\s+[A-Za-z0-9._~+/-]+=*',
    '\\b[0-9]{16}\\b',
  ],
  maskingRules: [
    { pattern: 'card', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } },
    { pattern: 'phone', flags: 'i', spec: { scope: 'digits', unmaskStart: 1, unmaskEnd: 2 } },
  ],
  maxDepth: 10,
  maxStringLength: 2048,
  sanitize: true,
};

// A small deterministic generator so every run sees the same data.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function words(r, n) {
  const pool = ['alpha', 'beta', 'gamma', 'delta', 'request', 'handled', 'user', 'order',
    'cache', 'miss', 'retry', 'upstream', 'latency', 'queue', 'shard', 'region'];
  const out = [];
  for (let i = 0; i < n; i++) out.push(pool[Math.floor(r() * pool.length)]);
  return out.join(' ');
}

function small() {
  return {
    requestId: 'req-7f3a9c21',
    userId: 48213,
    route: '/api/v1/orders',
    method: 'POST',
    status: 201,
    durationMs: 12.75,
    cached: false,
    note: 'order confirmation sent to alice.smith@example.com',
  };
}

function medium() {
  return {
    requestId: 'req-2b8e41d0',
    traceId: '4bf92f3577b34da6a3ce929d0e0e4736',
    spanId: '00f067aa0ba902b7',
    route: '/api/v1/checkout',
    method: 'POST',
    status: 200,
    durationMs: 87.5,
    retries: 2,
    user: {
      id: 90211,
      name: 'Bob Example',
      email: 'bob@example.org',
      password: 'hunter2-super-secret',
      phone: '+1 (555) 123-4567',
      prefs: { theme: 'dark', locale: 'en-GB', marketing: { email: true, sms: false } },
    },
    payment: { cardNumber: '4111-1111-1111-1111', amount: 129.99, currency: 'EUR' },
    headers: {
      authorization: 'Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc',
      'user-agent': 'Mozilla/5.0 (X11; Linux x86_64)',
      accept: 'application/json',
    },
    session: { token: 'tok_live_51HxyzABC', createdAt: '2024-01-02T03:04:05Z' },
    items: Array.from({ length: 10 }, (_, i) => ({ sku: `SKU-${1000 + i}`, qty: i + 1, price: 9.5 + i })),
    summary: '\x1b[32mcheckout complete\x1b[0m for order 7731',
    tags: ['checkout', 'eu-west-1', 'canary'],
  };
}

function large() {
  const r = rng(42);
  const rec = {};
  for (let i = 0; i < 160; i++) rec[`field_${String(i).padStart(3, '0')}`] = i % 3 === 0 ? words(r, 8) : i * 7.25;
  rec.events = Array.from({ length: 100 }, (_, i) => ({
    id: i, kind: 'event', at: 1700000000000 + i, detail: { msg: words(r, 6), depth: { level: { deeper: { value: i } } } },
  }));
  rec.users = Array.from({ length: 100 }, (_, i) => ({
    id: i, name: `user${i}`, email: `user${i}@example.com`, password: 'pw' + i, phone: `+44 20 7946 ${String(1000 + i)}`,
  }));
  for (let i = 0; i < 20; i++) rec[`text_${i}`] = words(r, 150 + (i % 5) * 40);
  rec.auth = { token: 'tok_' + 'x'.repeat(40), cookie: 'sid=abc; theme=dark' };
  return rec;
}

// A record family whose JSON size is close to `bytes`.
function scaled(bytes) {
  const r = rng(7);
  const rec = { requestId: 'req-scale', items: [] };
  let size = 40;
  let i = 0;
  while (size < bytes) {
    const item = { id: i, label: words(r, 6), email: `u${i}@example.com`, amount: i * 1.5, nested: { ok: i % 2 === 0 } };
    rec.items.push(item);
    size += JSON.stringify(item).length + 1;
    i++;
    if (rec.items.length === 1000) {
      rec[`more_${i}`] = rec.items;
      rec.items = [];
    }
  }
  return rec;
}

module.exports = { BENCH_CONFIG, small, medium, large, scaled };
