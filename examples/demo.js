'use strict';
// A short tour: loads the add-on, installs a configuration and prints a few
// serialized lines. Run with `npm run demo`.
const native = require('..');

console.log('ping:', native.ping());

const installed = native.configureNative(JSON.stringify({
  sensitiveFields: ['password', 'token'],
  redactPatterns: ['[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}'],
  maskingRules: [{ pattern: 'card', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } }],
  maxDepth: 4,
  maxStringLength: 80,
}));
console.log('configuration installed:', installed);

const now = Date.UTC(2024, 4, 17, 9, 30, 0, 250);

console.log(native.fastSerialize('info', 'user signed in', now, 'auth', {
  userId: 42,
  email: 'ada@example.com',
  password: 'hunter2',
  cardNumber: '4111 1111 1111 1111',
  session: { token: 'abc', ip: '10.0.0.7' },
}));

console.log(native.fastSerialize('error', 'payment failed', now, 'billing', new Error('card declined')));

console.log(native.fastSerializeFromJson('debug', 'cache stats', now, 'cache',
  '{"hits": 1200, "misses": 37, "ratio": 0.97, "note": "\\u001b[32mwarm\\u001b[0m"}'));

const dual = native.fastSerializeFromJsonDual('warn', 'retrying', now, 'api',
  '{"attempt": 3, "token": "t-123", "owner": "ops@example.com"}');
console.log('masked:', dual.masked);
console.log('raw:   ', dual.raw);

console.log(native.fastSerializeFromJson('info', 'bad metadata', now, 'api', '{not json'));
