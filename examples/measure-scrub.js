#!/usr/bin/env node
'use strict';
// Usage: node examples/measure-scrub.js [MEGABYTES] [ROUNDS]
// Measures talvern-scrub on a generated log of MEGABYTES (default 100)
// against a peer run in the same rounds: a plain Node.js line copier that
// parses and re-writes every record with JSON.parse and JSON.stringify and
// masks nothing. Prints the median wall time, throughput and peak resident
// size of each, and the scrubber's figures as ratios to the peer's; the
// scrubber also runs on a log a tenth of the size, to show that its memory
// does not grow with the input.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const megabytes = Number(process.argv[2] || 100);
const rounds = Number(process.argv[3] || 3);
const root = path.join(__dirname, '..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-measure-'));
const big = path.join(dir, 'big.log');
const small = path.join(dir, 'small.log');
const out = path.join(dir, 'out.log');

for (const [file, mb] of [[big, megabytes], [small, megabytes / 10]]) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'generate-log.js'), String(mb), file], { stdio: 'inherit' });
  if (r.status !== 0) process.exit(1);
}

// Preloaded into each measured process: reports its peak resident size.
const probe = path.join(dir, 'probe.js');
fs.writeFileSync(probe, `process.on('exit', () => {
  require('node:fs').writeSync(2, '\\nPEAK_RSS_KB ' + process.resourceUsage().maxRSS + '\\n');
});\n`);

const PEER = `
const fs = require('node:fs');
const readline = require('node:readline');
const out = fs.createWriteStream(process.argv[2]);
(async () => {
  for await (const line of readline.createInterface({ input: fs.createReadStream(process.argv[1]), crlfDelay: Infinity })) {
    let text = line;
    try { text = JSON.stringify(JSON.parse(line)); } catch {}
    if (!out.write(text + '\\n')) await new Promise((r) => out.once('drain', r));
  }
  out.end();
})();`;

const config = path.join(root, 'examples', 'scrub-config.json');
const candidates = {
  scrubber: (input) => [path.join(root, 'bin', 'talvern-scrub.js'), '-q', '--config', config, input, '-o', out],
  'JSON copier (peer)': (input) => ['-e', PEER, input, out],
};

function runOnce(args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(process.execPath, ['-r', probe, ...args], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const m = /PEAK_RSS_KB (\d+)/.exec(r.stderr);
  if (r.status !== 0 || !m) throw new Error(`failed: ${args.join(' ')}\n${r.stderr}`);
  return { secs, rssMb: Number(m[1]) / 1024 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const results = {};
for (let r = 0; r < rounds; r++) {
  for (const [name, args] of Object.entries(candidates)) {
    (results[name] ??= []).push(runOnce(args(big)));
  }
  (results['scrubber, 1/10 size'] ??= []).push(runOnce(candidates.scrubber(small)));
}

const bytes = fs.statSync(big).size;
console.log(`${(bytes / 1e6).toFixed(0)} MB log, ${rounds} rounds, medians`);
console.log('candidate'.padEnd(22) + 'seconds'.padStart(9) + 'MB/s'.padStart(9) + 'peak RSS MB'.padStart(13));
for (const [name, rs] of Object.entries(results)) {
  const size = name.includes('1/10') ? fs.statSync(small).size : bytes;
  const secs = median(rs.map((x) => x.secs));
  console.log(name.padEnd(22) + secs.toFixed(2).padStart(9) + (size / 1e6 / secs).toFixed(1).padStart(9) +
    median(rs.map((x) => x.rssMb)).toFixed(0).padStart(13));
}
const s = results.scrubber;
const p = results['JSON copier (peer)'];
console.log(`scrubber / peer: time ${median(s.map((x, i) => x.secs / p[i].secs)).toFixed(2)}, ` +
  `peak RSS ${median(s.map((x, i) => x.rssMb / p[i].rssMb)).toFixed(2)}; ` +
  `scrubber peak RSS, full / tenth of the size: ${median(s.map((x, i) => x.rssMb / results['scrubber, 1/10 size'][i].rssMb)).toFixed(2)}`);
fs.rmSync(dir, { recursive: true, force: true });
