'use strict';
// The live-value path (fastSerialize) and the JSON-text path
// (fastSerializeFromJson of JSON.stringify of the same value) must write the
// same line for plain, JSON-safe metadata. The generated corpus avoids the
// inputs where the two are meant to differ (see fixtures/fromjson-corpus.js),
// except for number forms: the text path keeps integers as integers, which
// the comparison accounts for by giving them the live path's ".0".
const { describe, test } = require('node:test');
const assert = require('node:assert');
const { runChild } = require('./fixtures/fromjson-run.js');

// Appends ".0" to every number token without a fraction or exponent,
// outside strings.
function integersAsFloats(line) {
  let out = '';
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === '"') {
      let j = i + 1;
      while (line[j] !== '"') j += line[j] === '\\' ? 2 : 1;
      out += line.slice(i, j + 1);
      i = j + 1;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      let j = i;
      while (j < line.length && /[-+0-9.eE]/.test(line[j])) j++;
      const token = line.slice(i, j);
      out += /[.eE]/.test(token) ? token : `${token}.0`;
      i = j;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const CONFIGURATIONS = [
  {
    name: 'masking configuration',
    config: JSON.stringify({
      sensitiveFields: ['password', 'account'],
      redactPatterns: ['secret-[0-9]+', '\\d{4}-\\d{4}'],
      maskingRules: [
        { pattern: '^card', flags: 'i', spec: { unmaskEnd: 4 } },
        { pattern: 'phone', spec: { scope: 'digits', unmaskEnd: 2 } },
      ],
      maxDepth: 4,
      maxStringLength: 40,
    }),
    maxDepth: 4,
    expectInLines: ['[MAX_DEPTH]', '[REDACTED]', 'items omitted]', 'keys omitted"', '..."', '.0', '*'],
  },
  {
    name: 'sanitize off, long strings',
    config: JSON.stringify({ sensitiveFields: ['password'], sanitize: false, maxDepth: 2, maxStringLength: 300 }),
    maxDepth: 2,
    expectInLines: ['[MAX_DEPTH]', 'items omitted]', 'keys omitted"', '"password":'],
  },
  { name: 'fallback configuration', config: null, maxDepth: 0, expectInLines: ['[MAX_DEPTH]', '"metadata":"..."'] },
];

describe('live value and JSON text give the same lines', () => {
  for (const c of CONFIGURATIONS) {
    test(c.name, () => {
      const seed = 20240611;
      const out = runChild({ config: c.config, agree: { seed, count: 600, options: { maxDepth: c.maxDepth } } });
      if (c.config !== null) assert.strictEqual(out.configured, true, 'configuration installed');

      const differing = out.records.filter((r) => typeof r.json !== 'string' || integersAsFloats(r.json) !== r.fast);
      const shown = differing.slice(0, 3).map((r) => `metadata ${r.text.slice(0, 300)}\n  live: ${
        JSON.stringify(r.fast).slice(0, 600)}\n  text: ${JSON.stringify(r.json).slice(0, 600)}`);
      assert.strictEqual(differing.length, 0,
        `${differing.length} of ${out.records.length} records differ (seed ${seed}):\n${shown.join('\n')}`);

      // The corpus must reach the behaviours being compared.
      for (const text of c.expectInLines) {
        assert.ok(out.records.some((r) => r.fast.includes(text)), `no line contains ${text}`);
      }
    });
  }
});
