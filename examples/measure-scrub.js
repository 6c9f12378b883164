#!/usr/bin/env node
'use strict';
// Usage: node examples/measure-scrub.js [MEGABYTES] [ROUNDS] [JOBS]
// Measures talvern-scrub on a generated log of MEGABYTES (default 200)
// against a peer run in the same rounds: a plain Node.js line copier that
// parses and re-writes every record with JSON.parse and JSON.stringify and
// masks nothing. The scrubber runs with one job and with JOBS worker threads
// (default 8). Prints the median wall time, throughput and peak resident
// size of each, with the time its main thread and its worker threads spent
// busy, the one-job scrubber's time as a ratio to the peer's, and the
// throughput and workers' busy time of JOBS jobs as ratios to one job's; the
// one-job scrubber also runs on a log a tenth of the size, to show that its
// memory does not grow with the input. As a yardstick for the JOBS-job
// figure, each round also runs JOBS copies of the peer at once, each in its
// own process on its own JOBS-th of the log, sharing nothing: their
// throughput against the one peer's is how far this machine scales work
// that shares nothing at all. Every candidate runs once untimed before the
// rounds.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const megabytes = Number(process.argv[2] || 200);
const rounds = Number(process.argv[3] || 3);
const jobs = Number(process.argv[4] || 8);
const root = path.join(__dirname, '..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-measure-'));
const big = path.join(dir, 'big.log');
const small = path.join(dir, 'small.log');
const out = path.join(dir, 'out.log');

for (const [file, mb] of [[big, megabytes], [small, megabytes / 10]]) {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'generate-log.js'), String(mb), file], { stdio: 'inherit' });
  if (r.status !== 0) process.exit(1);
}

// The log cut into n pieces of whole lines, each in its own file.
function splitLog(file, n) {
  const data = fs.readFileSync(file);
  const files = [];
  let start = 0;
  for (let k = 0; k < n; k++) {
    let end = data.length;
    if (k < n - 1) {
      const nl = data.indexOf(0x0a, Math.max(start, Math.floor((data.length * (k + 1)) / n)));
      if (nl >= 0) end = nl + 1;
    }
    const piece = `${file}.${k}`;
    fs.writeFileSync(piece, data.subarray(start, end));
    files.push(piece);
    start = end;
  }
  return files;
}
const pieces = { [big]: splitLog(big, jobs), [small]: splitLog(small, jobs) };

// Preloaded into each measured process (and its worker threads, which
// inherit the option): reports its peak resident size, and the time that
// the main thread and the worker threads spent busy rather than waiting.
const probe = path.join(dir, 'probe.js');
fs.writeFileSync(probe, `const wt = require('node:worker_threads');
if (wt.isMainThread) {
  let workersBusy = 0;
  const Base = wt.Worker;
  wt.Worker = class extends Base {
    constructor(...args) {
      super(...args);
      let from = null;
      this.once('online', () => { from = this.performance.eventLoopUtilization(); });
      const terminate = this.terminate.bind(this);
      this.terminate = () => {
        if (from) workersBusy += this.performance.eventLoopUtilization(from).active;
        from = null;
        return terminate();
      };
    }
  };
  process.on('exit', () => {
    const mainBusy = require('node:perf_hooks').performance.eventLoopUtilization().active;
    require('node:fs').writeSync(2, '\\nPEAK_RSS_KB ' + process.resourceUsage().maxRSS +
      ' MAIN_BUSY_MS ' + mainBusy.toFixed(0) + ' WORKERS_BUSY_MS ' + workersBusy.toFixed(0) + '\\n');
  });
}\n`);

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
const scrub = (j) => (input) => [path.join(root, 'bin', 'talvern-scrub.js'), '-q', '--other-lines', 'copy', '--jobs', String(j),
  '--config', config, input, '-o', out];
const ONE = 'scrubber, 1 job';
const MANY = `scrubber, ${jobs} jobs`;
const PEER_NAME = 'JSON copier (peer)';
const COPIES = `${jobs} copiers, 1/${jobs} each`;
const peer = (input, output = out) => ['-e', PEER, input, output];
// Each candidate is a list of processes run at the same time.
const candidates = {
  [ONE]: (input) => [scrub(1)(input)],
  [MANY]: (input) => [scrub(jobs)(input)],
  [PEER_NAME]: (input) => [peer(input)],
  [COPIES]: (input) => pieces[input].map((piece) => peer(piece, `${piece}.out`)),
};
const SMALL = 'scrubber, 1 job, 1/10';

function runProcess(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-r', probe, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status) => {
      const m = /PEAK_RSS_KB (\d+) MAIN_BUSY_MS (\d+) WORKERS_BUSY_MS (\d+)/.exec(stderr);
      if (status !== 0 || !m) reject(new Error(`failed: ${args.join(' ')}\n${stderr}`));
      else resolve({ rssMb: Number(m[1]) / 1024, mainBusy: Number(m[2]) / 1000, workersBusy: Number(m[3]) / 1000 });
    });
  });
}

// Every run writes new output files: overwriting one makes the file system
// write the old file's replacement back on close, a cost of the disk that
// every candidate would pay alike. The time is until the last process ends;
// the sizes and busy times of processes run together are added up.
async function runOnce(list) {
  for (const args of list) fs.rmSync(args[args.length - 1], { force: true });
  const t0 = process.hrtime.bigint();
  const rs = await Promise.all(list.map(runProcess));
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const sum = (f) => rs.reduce((a, r) => a + f(r), 0);
  return { secs, rssMb: sum((r) => r.rssMb), mainBusy: sum((r) => r.mainBusy), workersBusy: sum((r) => r.workersBusy) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
// One untimed run of each candidate first, on the small log, so that the
// first round does not pay alone for loading the programs from disk.
async function measure() {
  for (const args of Object.values(candidates)) await runOnce(args(small));
  const results = {};
  for (let r = 0; r < rounds; r++) {
    for (const [name, args] of Object.entries(candidates)) {
      (results[name] ??= []).push(await runOnce(args(big)));
    }
    (results[SMALL] ??= []).push(await runOnce(candidates[ONE](small)));
  }
  return results;
}

measure().then((results) => {
  const bytes = fs.statSync(big).size;
  console.log(`${(bytes / 1e6).toFixed(0)} MB log, ${rounds} rounds, medians`);
  console.log('candidate'.padEnd(26) + 'seconds'.padStart(9) + 'MB/s'.padStart(9) + 'peak RSS MB'.padStart(13) +
    'main busy s'.padStart(13) + 'workers busy s'.padStart(16));
  for (const [name, rs] of Object.entries(results)) {
    const size = name === SMALL ? fs.statSync(small).size : bytes;
    const secs = median(rs.map((x) => x.secs));
    console.log(name.padEnd(26) + secs.toFixed(2).padStart(9) + (size / 1e6 / secs).toFixed(1).padStart(9) +
      median(rs.map((x) => x.rssMb)).toFixed(0).padStart(13) + median(rs.map((x) => x.mainBusy)).toFixed(2).padStart(13) +
      median(rs.map((x) => x.workersBusy)).toFixed(2).padStart(16));
  }
  // Ratios are taken within each round, then their median.
  const ratio = (a, b, f) => median(results[a].map((x, i) => f(x) / f(results[b][i]))).toFixed(2);
  console.log(`1 job / peer: time ${ratio(ONE, PEER_NAME, (x) => x.secs)}, peak RSS ${ratio(ONE, PEER_NAME, (x) => x.rssMb)}; ` +
    `${jobs} jobs / 1 job: throughput ${ratio(ONE, MANY, (x) => x.secs)}, peak RSS ${ratio(MANY, ONE, (x) => x.rssMb)}, ` +
    `workers' busy time ${ratio(MANY, ONE, (x) => x.workersBusy)}; ` +
    `${jobs} copiers / 1 copier: throughput ${ratio(PEER_NAME, COPIES, (x) => x.secs)}; ` +
    `1 job peak RSS, full / tenth of the size: ${ratio(ONE, SMALL, (x) => x.rssMb)}`);
  fs.rmSync(dir, { recursive: true, force: true });
}, (e) => {
  console.error(e.message);
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(1);
});
