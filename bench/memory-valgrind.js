#!/usr/bin/env node
// A short end-to-end run of all five functions for a leak checker, e.g.
//   valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \
//     node bench/memory-valgrind.js
// (build the module with -DCMAKE_BUILD_TYPE=RelWithDebInfo for readable
// stacks and point TALVERN_NATIVE_MODULE at it). Covers rejected and
// accepted configuration, the walker with cycles and Errors, both JSON-text
// functions, the error line, a throwing getter and a thrown argument error.
// Prints the sum of the result lengths so nothing is optimised away.
'use strict';
const path = require('node:path');
const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
const meta = { user: 'ann 1234 ann@example.com', password: 'pw', card: '4111-1111-1111-1111', nested: { list: [1, 'two', { three: 3 }], err: new Error('boom') } };
meta.self = meta;
const text = JSON.stringify({ ...meta, self: undefined, deep: JSON.parse('['.repeat(120) + ']'.repeat(120)) });
native.configureNative('{"redactPatterns":["(unclosed"]}');
for (let i = 0; i < 50; i++) native.fastSerialize('info', 'm', i, 's', meta);
if (!native.configureNative(JSON.stringify({ sensitiveFields: ['password'], redactPatterns: ['\\d{4}', '[a-z]+@[a-z]+\\.com'],
  maskingRules: [{ pattern: 'card', spec: { scope: 'digits', unmaskEnd: 4 } }], maxDepth: 8, maxStringLength: 100 }))) throw new Error('config');
let n = 0;
for (let i = 0; i < 300; i++) {
  n += native.ping().length;
  n += native.fastSerialize('info', 'm', i, 's', meta).length;
  n += native.fastSerializeFromJson('info', 'm', i, 's', text).length;
  const d = native.fastSerializeFromJsonDual('info', 'm', i, 's', text);
  n += d.masked.length + d.raw.length;
  n += native.fastSerializeFromJson('info', 'm', i, 's', '[' + text).length;
  n += native.configureNative('{}') ? 1 : 0;
  try { native.fastSerialize('info', 'm', i, 's', { get x() { throw new Error('getter'); } }); } catch (e) { n++; }
  try { native.fastSerialize(1, 'm', i, 's', {}); } catch (e) { n++; }
}
console.log('done', n);
