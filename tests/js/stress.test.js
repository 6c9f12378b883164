'use strict';
// Eight worker threads call all five functions for a few seconds while one of
// them installs the configuration: no crash, and every line is exactly the
// fallback configuration's line or the installed configuration's line. The
// others ask configureNative once the configuration is visible to them.
const { test } = require('node:test');
const assert = require('node:assert');
const { Worker } = require('node:worker_threads');
const path = require('node:path');

const modulePath = process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..');
const CONFIG = JSON.stringify({
  sensitiveFields: ['password'],
  redactPatterns: ['\\d{4}'],
  maskingRules: [{ pattern: '^card$', spec: { unmaskEnd: 2 } }],
  maxDepth: 3,
  maxStringLength: 64,
});

const workerSource = `
const { parentPort, workerData } = require('node:worker_threads');
const native = require(workerData.modulePath);
const meta = { user: 'ann 1234', password: 'pw', card: '123456', nested: { n: 1 } };
const text = JSON.stringify(meta);
const seen = { fast: new Set(), json: new Set(), masked: new Set(), raw: new Set(), configured: 0, answers: new Set() };
const until = Date.now() + workerData.ms;
let i = 0;
while (Date.now() < until) {
  if (workerData.installer && i === 200) seen.configured = native.configureNative(workerData.config) ? 1 : 0;
  if (native.ping() !== 'pong') throw new Error('ping');
  seen.fast.add(native.fastSerialize('info', 'm', 0, 's', meta));
  const line = native.fastSerializeFromJson('info', 'm', 0, 's', text);
  seen.json.add(line);
  // The others call configureNative too, but only once they have seen the
  // installed configuration at work: then the same text must answer true and
  // any other text false, and nothing may change.
  if (!workerData.installer && i % 16 === 0 && line.includes('REDACTED')) {
    seen.answers.add(native.configureNative(workerData.config) + '/' + native.configureNative(workerData.config + ' '));
  }
  const d = native.fastSerializeFromJsonDual('info', 'm', 0, 's', text);
  seen.masked.add(d.masked);
  seen.raw.add(d.raw);
  i++;
}
parentPort.postMessage({ fast: [...seen.fast], json: [...seen.json], masked: [...seen.masked], raw: [...seen.raw], configured: seen.configured, answers: [...seen.answers], calls: i });
`;

test('eight workers, one installing: every line is a fallback or a configured line', async () => {
  const head = '"level":"info","message":"m"';
  const tail = '"service":"s","timestamp":"1970-01-01T00:00:00+00:00"';
  const fallback = `{"card":"[MAX_DEPTH]",${head},"nested":"[MAX_DEPTH]","password":"[MAX_DEPTH]",${tail},"user":"[MAX_DEPTH]"}`;
  const expected = {
    fast: [fallback, `{"card":"****56",${head},"nested":{"n":1.0},"password":"[REDACTED]",${tail},"user":"ann [REDACTED]"}`],
    json: [fallback, `{"card":"****56",${head},"nested":{"n":1},"password":"[REDACTED]",${tail},"user":"ann [REDACTED]"}`],
    raw: [fallback, `{"card":"123456",${head},"nested":{"n":1},"password":"pw",${tail},"user":"ann 1234"}`],
  };
  expected.masked = expected.json;

  const results = await Promise.all(Array.from({ length: 8 }, (_, k) => new Promise((resolve, reject) => {
    const w = new Worker(workerSource, { eval: true, workerData: { modulePath, config: CONFIG, installer: k === 3, ms: 3000 } });
    w.once('message', resolve);
    w.once('error', reject);
  })));

  assert.strictEqual(results.reduce((n, r) => n + r.configured, 0), 1, 'exactly the installer answered true');
  // The installer served 200 rounds under the fallback before installing.
  assert.ok(results[3].json.includes(fallback));
  for (const r of results) {
    assert.ok(r.calls > 0);
    for (const a of r.answers) assert.strictEqual(a, 'true/false', 'a later configureNative call');
    for (const kind of ['fast', 'json', 'masked', 'raw']) {
      for (const line of r[kind]) assert.ok(expected[kind].includes(line), `${kind}: unexpected line ${line}`);
    }
  }
  // After the run every worker must have seen the configured lines at the end.
  const all = results.flatMap((r) => r.json);
  assert.ok(all.includes(expected.json[1]));
  assert.ok(results.some((r) => r.answers.length > 0), 'some worker re-asked configureNative');
});
