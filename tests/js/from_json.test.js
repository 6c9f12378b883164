'use strict';
// fastSerializeFromJson and fastSerializeFromJsonDual end to end: reading the
// metadata text (trim, null, validity, nesting, number kinds), the container
// cut and its markers, the sanitizing walk, and the masked and raw lines.
// One child process per configuration, since a configuration installs once.
const { describe, test, before } = require('node:test');
const assert = require('node:assert');
const { ERROR_LINE, runChild, line } = require('./fixtures/fromjson-run.js');

const md = (v) => [['metadata', v]];
const nest = (n, open, close, inner = '') => open.repeat(n) + inner + close.repeat(n);
const range = (n) => Array.from({ length: n }, (_, k) => k);
const pad = (k) => String(k).padStart(3, '0');

// JSON object text with the keys in the order given, each holding 1.
const objectText = (keys) => `{${keys.map((k) => `${JSON.stringify(k)}:1`).join(',')}}`;
const keyRange = (prefix, n) => range(n).map((k) => prefix + pad(k));
const entries = (keys, value = '1') => keys.map((k) => [k, value]);

// Runs every case of a configuration in one child, then checks each table.
// A case is [metadata text, expected]: a line for fastSerializeFromJson, or
// { masked, raw } for the dual call.
function configuration(name, config, tables) {
  describe(name, () => {
    const calls = [];
    for (const rows of Object.values(tables)) {
      for (const row of rows) {
        row.index = calls.length;
        calls.push({ fn: typeof row[1] === 'string' ? 'json' : 'dual', meta: row[0] });
      }
    }
    let answers;
    before(() => {
      const out = runChild({ config, calls });
      if (config !== null) assert.strictEqual(out.configured, true, 'configuration installed');
      answers = out.results;
    });
    for (const [table, rows] of Object.entries(tables)) {
      test(table, () => {
        for (const row of rows) {
          const label = JSON.stringify(row[0].length > 60 ? `${row[0].slice(0, 60)}...` : row[0]);
          const got = answers[row.index];
          if (typeof row[1] === 'string') {
            assert.strictEqual(got, row[1], label);
          } else {
            assert.deepStrictEqual(got, { keys: ['masked', 'raw'], ...row[1] }, label);
          }
        }
      });
    }
  });
}

const both = (l) => ({ masked: l, raw: l });

// Before any configuration: maxDepth 0, maxStringLength 0, sanitize false.
configuration('fallback configuration', null, {
  'absent metadata: empty, white space and null texts': [
    ['', line()],
    ['   ', line()],
    ['null', line()],
    [' null\n', line()],
    ['\u00a0\u2028 null \u3000\u205f\u0085', line()],
    ['\t{}\r\n', line()],
  ],
  'invalid texts give the error line': [
    ['NULL', ERROR_LINE],
    ['undefined', ERROR_LINE],
    ['{', ERROR_LINE],
    ['{"a":1} x', ERROR_LINE],
    ['[1,]', ERROR_LINE],
    ['01', ERROR_LINE],
    ['"\\ud800"', ERROR_LINE],
    ['"\\udc00\\ud800"', ERROR_LINE],
    ["'x'", ERROR_LINE],
    ['null\u0000', ERROR_LINE],
    // Not White_Space, so not trimmed.
    ['\u200b{}', ERROR_LINE],
    ['\ufeff{}', ERROR_LINE],
  ],
  'number kinds at the integer and double boundaries': [
    ['18446744073709551615', line(md('18446744073709551615'))],
    ['18446744073709551616', line(md('1.8446744073709552e+19'))],
    ['-9223372036854775808', line(md('-9223372036854775808'))],
    ['-9223372036854775809', line(md('-9.223372036854776e+18'))],
    ['-0', line(md('-0.0'))],
    ['0', line(md('0'))],
    ['-1', line(md('-1'))],
    ['1.0', line(md('1.0'))],
    ['1e2', line(md('100.0'))],
    ['1E-7', line(md('1e-7'))],
    ['1e308', line(md('1e+308'))],
    ['1e309', ERROR_LINE],
    ['-1e309', ERROR_LINE],
    ['1.', ERROR_LINE],
    ['+1', ERROR_LINE],
  ],
  'the walk at depth limit 0 and string limit 0': [
    ['"hello"', line(md('"..."'))],
    ['""', line(md('""'))],
    ['true', line(md('true'))],
    ['{"a":1,"b":"x"}', line([['a', '"[MAX_DEPTH]"'], ['b', '"[MAX_DEPTH]"']])],
    ['[1,2]', line(md('["[MAX_DEPTH]","[MAX_DEPTH]"]'))],
    ['[]', line(md('[]'))],
  ],
  'nesting: 127 levels parse, 128 do not': [
    [nest(127, '[', ']'), line(md('["[MAX_DEPTH]"]'))],
    [nest(128, '[', ']'), ERROR_LINE],
    [nest(127, '{"a":', '}', '1'), line([['a', '"[MAX_DEPTH]"']])],
    [nest(128, '{"a":', '}', '1'), ERROR_LINE],
    [nest(64, '[{"a":', '}]', '1'), ERROR_LINE],
    // Closing brackets give their level back: two 126-deep siblings are 127.
    [`[${nest(126, '[', ']')},${nest(126, '[', ']')}]`, line(md('["[MAX_DEPTH]","[MAX_DEPTH]"]'))],
  ],
  'dual call': [
    ['{', both(ERROR_LINE)],
    ['', both(line())],
    ['"hello"', both(line(md('"..."')))],
  ],
  // The text is read into the storage the text before it left; around the
  // room a large text gets, the key (written as it is) must come out whole.
  'texts of changing sizes read into the storage of the one before': [
    600000, 604000, 609400, 1000, 700000, 350000,
  ].map((bytes, k) => {
    // Multi-byte characters in all but the first, so that bytes and UTF-16
    // units differ.
    const unit = k === 0 ? 'abcd' : 'a\u00e9\u20ac';
    const key = unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit))) + `#${k}`;
    return [objectText([key]), line([[key, '"[MAX_DEPTH]"']])];
  }),
});

configuration('configured: sensitive names, a redact pattern, a masking rule', JSON.stringify({
  sensitiveFields: ['trunc', 'account'],
  redactPatterns: ['secret-[0-9]+'],
  maskingRules: [{ pattern: '^card$', spec: { unmaskEnd: 4 } }],
}), {
  'values and number kinds': [
    ['[1,2]', line(md('[1,2]'))],
    ['"hello"', line(md('"hello"'))],
    ['{"a":1,"b":1.5,"c":-0,"d":1e2}', line([['a', '1'], ['b', '1.5'], ['c', '-0.0'], ['d', '100.0']])],
    ['{"n":{"u":18446744073709551615,"i":-9223372036854775808,"f":18446744073709551616}}',
      line([['n', '{"f":1.8446744073709552e+19,"i":-9223372036854775808,"u":18446744073709551615}']])],
    ['{"a":1,"a":2}', line([['a', '2']])],
    ['{"k":"\\u001b[31mred"}', line([['k', '"red"']])],
    // Keys are never sanitized.
    ['{"\\u001b[1mk":"v"}', line([['\u001b[1mk', '"v"']])],
  ],
  'masking, redaction and sensitive names': [
    ['{"card":"1234567812345678","cards":"1234","note":"id secret-42","account":{"x":1}}',
      line([['account', '"[REDACTED]"'], ['card', '"************5678"'], ['cards', '"1234"'],
        ['note', '"id [REDACTED]"']])],
    ['{"card":[1,2],"myAccountNo":7}', line([['card', '"[REDACTED]"'], ['myAccountNo', '"[REDACTED]"']])],
  ],
  'depth limit 10 on 127 levels': [
    [nest(127, '[', ']'), line(md(nest(11, '[', ']', '"[MAX_DEPTH]"')))],
    [nest(127, '{"a":', '}', '1'), line([['a', nest(10, '{"a":', '}', '"[MAX_DEPTH]"')]])],
    [nest(128, '[', ']'), ERROR_LINE],
  ],
  'array cuts': [
    [JSON.stringify(range(1000)), line(md(JSON.stringify(range(1000))))],
    [JSON.stringify(range(1001)), line(md(`[${range(1000).join(',')},"[1 items omitted]"]`))],
    [JSON.stringify(range(2500)), line(md(`[${range(1000).join(',')},"[1500 items omitted]"]`))],
  ],
  'dual call: masked and raw lines': [
    ['{"account":"x1","note":"\\u001b[1mhi"}', {
      masked: line([['account', '"[REDACTED]"'], ['note', '"hi"']]),
      raw: line([['account', '"x1"'], ['note', '"hi"']]),
    }],
    // "_truncated" contains the sensitive name "trunc".
    [objectText(keyRange('f', 600)), {
      masked: line([...entries(keyRange('f', 500)), ['_truncated', '"[REDACTED]"']]),
      raw: line([...entries(keyRange('f', 500)), ['_truncated', '"100 keys omitted"']]),
    }],
    ['{"card":"1234567812345678","note":"secret-7","list":[1,{"b":2.5}]}', {
      masked: line([['card', '"************5678"'], ['list', '[1,{"b":2.5}]'], ['note', '"[REDACTED]"']]),
      raw: line([['card', '"1234567812345678"'], ['list', '[1,{"b":2.5}]'], ['note', '"secret-7"']]),
    }],
    ['[1,2', both(ERROR_LINE)],
  ],
});

configuration('configured: depth limit 1, no name matching "_truncated"', JSON.stringify({ sensitiveFields: ['account'], maxDepth: 1 }), {
  'depth limit': [
    ['{"a":{"b":{"c":1}}}', line([['a', '{"b":"[MAX_DEPTH]"}']])],
    // The cut happens before the walk, so its marker meets the depth limit too.
    [`{"o":${objectText(keyRange('k', 501))}}`,
      line([['o', `{${[['_truncated'], ...keyRange('k', 500).map((k) => [k])]
        .map(([k]) => `"${k}":"[MAX_DEPTH]"`).join(',')}}`]])],
  ],
  'object cuts': [
    [objectText(keyRange('k', 500).reverse()), line(entries(keyRange('k', 500)))],
    // Written largest first: the 500 smallest keys survive, not the first 500.
    [objectText(keyRange('k', 501).reverse()),
      line([...entries(keyRange('k', 500)), ['_truncated', '"1 keys omitted"']])],
    // A kept "_truncated" entry takes the marker.
    [objectText(['_truncated', ...keyRange('k', 501)]),
      line([['_truncated', '"2 keys omitted"'], ...entries(keyRange('k', 499))])],
  ],
});

configuration('configured: depth limit 0', JSON.stringify({ sensitiveFields: ['account'], maxDepth: 0 }), {
  'classified entries are not depth-tested': [
    ['{"a":{"b":{"c":1}}}', line([['a', '"[MAX_DEPTH]"']])],
    ['{"account":"x","n":1}', line([['account', '"[REDACTED]"'], ['n', '"[MAX_DEPTH]"']])],
    ['"hello"', line(md('"hello"'))],
  ],
});

configuration('configured: markers pass the string sanitizer',
  JSON.stringify({ maxStringLength: 12, redactPatterns: ['keys'] }), {
    'markers are capped and redacted like data': [
      [JSON.stringify(range(1001)), line(md(`[${range(1000).join(',')},"[1 items ..."]`))],
      [objectText(keyRange('k', 501)), {
        masked: line([...entries(keyRange('k', 500)), ['_truncated', '"1 [REDACTED] om..."']]),
        raw: line([...entries(keyRange('k', 500)), ['_truncated', '"1 keys om..."']]),
      }],
    ],
  });
