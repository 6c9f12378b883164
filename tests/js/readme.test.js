'use strict';
// The manual's examples: every ```js or ```sh block of README.md that is
// followed by an ```output block is run, each in a process of its own (a
// configuration installs once per process), and what it prints must be
// exactly that block.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

// Fenced blocks in order: info string, text, first and last line numbers.
function fencedBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^```(\S*)\s*$/.exec(lines[i]);
    if (!open) continue;
    let j = i + 1;
    while (j < lines.length && lines[j] !== '```') j++;
    assert.ok(j < lines.length, `README.md line ${i + 1}: unclosed block`);
    blocks.push({ info: open[1], text: lines.slice(i + 1, j).join('\n') + '\n', first: i + 1, last: j + 1 });
    i = j;
  }
  return blocks;
}

function examples(text) {
  const lines = text.split('\n');
  const blocks = fencedBlocks(text);
  const found = [];
  for (let k = 0; k + 1 < blocks.length; k++) {
    const [code, out] = [blocks[k], blocks[k + 1]];
    const between = lines.slice(code.last, out.first - 1);
    if (out.info === 'output' && between.every((l) => l.trim() === '')) {
      assert.ok(['js', 'sh'].includes(code.info), `README.md line ${code.first}: an output block follows a ${code.info || 'plain'} block`);
      found.push({ ...code, expected: out.text });
    }
  }
  return found;
}

// A folder where require('@talvern/native') finds this package (or the
// module named by TALVERN_NATIVE_MODULE), and talvern-scrub is on the PATH.
const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-readme-'));
const pkg = path.join(sandbox, 'node_modules', '@talvern', 'native');
fs.mkdirSync(pkg, { recursive: true });
fs.writeFileSync(path.join(pkg, 'index.js'), process.env.TALVERN_NATIVE_MODULE
  ? `module.exports = require(${JSON.stringify(process.env.TALVERN_NATIVE_MODULE)});\n`
  : `module.exports = require(${JSON.stringify(root)});\n`);
// The package's subpaths, and the loggers its integration examples use.
for (const [sub, file] of [['pino', 'pino.js'], ['winston', 'winston.js'], ['config-check', 'config-check.js']]) {
  fs.writeFileSync(path.join(pkg, `${sub}.js`), `module.exports = require(${JSON.stringify(path.join(root, 'lib', file))});\n`);
}
for (const logger of ['pino', 'winston']) {
  fs.symlinkSync(path.dirname(require.resolve(`${logger}/package.json`)), path.join(sandbox, 'node_modules', logger));
}
fs.mkdirSync(path.join(sandbox, 'bin'));
fs.symlinkSync(path.join(root, 'bin', 'talvern-scrub.js'), path.join(sandbox, 'bin', 'talvern-scrub'));
fs.symlinkSync(path.join(root, 'examples'), path.join(sandbox, 'examples'));

function run(example, index) {
  const env = { ...process.env, PATH: `${path.join(sandbox, 'bin')}${path.delimiter}${process.env.PATH}` };
  if (example.info === 'js') {
    const file = path.join(sandbox, `example-${index}.js`);
    fs.writeFileSync(file, example.text);
    return spawnSync(process.execPath, [file], { cwd: sandbox, env, encoding: 'utf8' });
  }
  return spawnSync('bash', ['-e', '-o', 'pipefail', '-c', example.text], { cwd: sandbox, env, encoding: 'utf8' });
}

const all = examples(readme);

test('the example finder pairs code with output blocks and nothing else', () => {
  const sample = ['```js', 'a()', '```', '', '```output', 'A', '```', 'text', '```js', 'b()', '```', 'prose',
    '```output', 'B', '```', '```sh', 'c', '```', '```output', 'C', '```'].join('\n');
  assert.deepStrictEqual(examples(sample).map((e) => [e.info, e.text, e.expected]),
    [['js', 'a()\n', 'A\n'], ['sh', 'c\n', 'C\n']]);
  // The manual shows every function and the command at work.
  const code = all.map((e) => e.text).join('\n');
  for (const name of ['configureNative', 'fastSerialize(', 'fastSerializeFromJson(', 'fastSerializeFromJsonDual', 'talvern-scrub']) {
    assert.ok(code.includes(name), `no executed example uses ${name}`);
  }
});

all.forEach((example, index) => {
  test(`README.md example at line ${example.first} (${example.info})`, () => {
    const r = run(example, index);
    assert.strictEqual(r.status, 0, r.stderr);
    assert.strictEqual(r.stdout, example.expected);
  });
});
