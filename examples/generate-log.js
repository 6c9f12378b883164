#!/usr/bin/env node
'use strict';
// Usage: node examples/generate-log.js MEGABYTES [FILE]
// Writes a deterministic newline-delimited JSON log of about MEGABYTES
// (10^6 bytes each) to FILE or standard output, for trying the scrubber on
// large input: records of a few shapes with e-mail addresses, tokens, card
// numbers and nested objects, and now and then a plain-text line.
const fs = require('node:fs');

const megabytes = Number(process.argv[2]);
if (!(megabytes > 0)) {
  process.stderr.write('usage: node examples/generate-log.js MEGABYTES [FILE]\n');
  process.exit(1);
}
const out = process.argv[3] ? fs.createWriteStream(process.argv[3]) : process.stdout;

let seed = 12345;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return (seed >>> 8) % n;
};
const pick = (xs) => xs[rand(xs.length)];
const LEVELS = ['debug', 'info', 'info', 'info', 'warn', 'error'];
const SERVICES = ['api', 'auth', 'billing', 'search', 'checkout'];
const WORDS = ['order', 'placed', 'cache', 'miss', 'retry', 'upstream', 'slow', 'query', 'user', 'signed', 'in'];
const START = Date.UTC(2024, 4, 1);

function record(i) {
  const time = START + i * 37;
  const base = { level: pick(LEVELS), service: pick(SERVICES), msg: `${pick(WORDS)} ${pick(WORDS)} ${pick(WORDS)}` };
  switch (i % 4) {
    case 0:
      return { ...base, time, requestId: `req-${i.toString(16)}`, user: { id: rand(100000), email: `user${rand(1000)}@example.com` } };
    case 1:
      return { ...base, time: new Date(time).toISOString(), token: `t-${rand(1e9)}`, durationMs: rand(5000) / 10 };
    case 2:
      return { ...base, timestamp: time, cardNumber: `4111 1111 1111 ${String(rand(10000)).padStart(4, '0')}`,
        items: [rand(50), rand(50), rand(50)], note: `call +1 555 ${rand(1000)} ${rand(10000)}` };
    default:
      return { ...base, time, headers: { authorization: `Bearer eyJ${rand(1e9)}.e30.sig`, accept: 'application/json' },
        query: { text: `${pick(WORDS)} ${pick(WORDS)}`, page: rand(20), filters: { region: pick(['eu', 'us']) } } };
  }
}

const target = megabytes * 1e6;
let written = 0;
let i = 0;
function pump() {
  while (written < target) {
    const lines = [];
    for (let k = 0; k < 1000 && written < target; k++, i++) {
      const line = i % 997 === 0 ? `plain text line ${i}` : JSON.stringify(record(i));
      lines.push(line);
      written += Buffer.byteLength(line) + 1;
    }
    if (!out.write(lines.join('\n') + '\n')) {
      out.once('drain', pump);
      return;
    }
  }
  if (out !== process.stdout) out.end();
}
pump();
