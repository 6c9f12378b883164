'use strict';
// The scrubber's run: options, configuration, inputs and outputs; batches of
// lines masked on this thread or in the worker pool and written in input
// order; the counts and the exit status at the end.
const path = require('node:path');
const { parseArgs, maskerOptions, USAGE } = require('./args.js');
const { installConfig } = require('./config.js');
const { loadNative } = require('../native.js');
const { createMasker, emptyCounts, addCounts } = require('./masker.js');
const { Pool } = require('./pool.js');
const { Sink, openOutput, openInputs, checkNotInput, decodedChunks, LineBatcher, UsageError, IoError } = require('./streams.js');

// Batches stay below the size at which the allocator and the JavaScript heap
// map memory of its own for a buffer or string: mapping and unmapping it for
// every batch faults its pages in again, and unmapping stalls every thread
// of the process, so the worker threads slow each other down.
const BATCH_BYTES = 1 << 16;
// A batch this long holds a long line; it is masked on the main thread,
// whose heap is not limited as the workers' are.
const LARGE_BATCH = 1 << 20;
// An input that sends nothing for this long is taken to be a live stream
// waiting for its next lines.
const QUIET_MS = 100;

// What the promise gives, or null when it takes longer than `ms`.
async function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, ms, null); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Times before this are most likely seconds read as milliseconds.
const EARLY = Date.UTC(1975, 0, 1);

// Runs batches in the pool of worker threads, while this thread reads and
// writes. The pool starts only once a second batch comes: an input of one
// batch is masked here without starting a worker. An input known to be
// larger starts it at once, so that the workers get ready while the first
// batches are read.
class Engine {
  constructor(jobs, maskBatch, workerData) {
    this.jobs = jobs;
    this.maskBatch = maskBatch;
    this.workerData = workerData;
    this.pool = null;
    this.held = null;
    // Batches in flight: enough that every worker still has some queued
    // when the oldest result, which has to be written first, is late (its
    // worker or this thread held up for a few milliseconds on a busy
    // machine); batches are small, so memory stays bounded.
    this.inFlight = 8 * jobs + 1;
  }

  start() {
    if (this.pool) return;
    this.pool = new Pool(this.jobs, this.workerData);
    this.pool.fill();
  }

  // Masks a batch of the LineBatcher.
  run(batch) {
    if (batch.buf.length >= LARGE_BATCH) return Promise.resolve(this.maskBatch(batch.buf));
    if (this.pool) return this.inPool(batch);
    if (!this.held) {
      let resolve;
      let reject;
      const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
      this.held = { batch, resolve, reject };
      return promise;
    }
    this.pool = new Pool(this.jobs, this.workerData);
    const { batch: first, resolve, reject } = this.held;
    this.held = null;
    this.inPool(first).then(resolve, reject);
    return this.inPool(batch);
  }

  // A batch whose worker ran out of memory is masked here instead, from the
  // pieces of input it was copied from: its own copy was moved to the worker.
  inPool({ buf, source }) {
    return this.pool.run(buf).catch((e) => {
      if (e && e.code === 'ERR_WORKER_OUT_OF_MEMORY') return this.maskBatch(Buffer.concat(source));
      throw e;
    });
  }

  // No more batches come: workers stop as soon as they have none left.
  drain() {
    if (this.pool) this.pool.drain();
  }

  // Masks a batch held back, if the input ended with it.
  flush() {
    if (!this.held) return;
    const { batch, resolve, reject } = this.held;
    this.held = null;
    try {
      resolve(this.maskBatch(batch.buf));
    } catch (e) {
      reject(e);
    }
  }

  async close() {
    if (this.pool) await this.pool.close();
  }
}

class Scrubber {
  constructor(engine, out, rawOut) {
    this.engine = engine;
    this.out = out;
    this.rawOut = rawOut;
    this.counts = emptyCounts();
    this.firstOther = null;
    this.stoppedAt = null;
    this.bytes = 0;
    this.queue = [];
    this.lineNo = 0;
    this.current = null;
  }

  failed() {
    return this.out.error || (this.rawOut && this.rawOut.error) || this.stoppedAt;
  }

  // Queues a batch; writes the oldest results while too many are in flight.
  async submit(batch, input) {
    const promise = this.engine.run(batch);
    // A failure is reported when its turn to be written comes, not before.
    promise.catch(() => {});
    this.queue.push({ promise, input });
    while (this.queue.length >= this.engine.inFlight && !this.failed()) await this.writeOldest();
  }

  async writeOldest() {
    const { promise, input } = this.queue.shift();
    const r = await promise;
    if (this.failed()) return;
    if (input !== this.current) {
      // A new input (its name may repeat, but the object does not).
      this.current = input;
      this.lineNo = 0;
    }
    addCounts(this.counts, r.counts);
    if (r.firstOther >= 0 && !this.firstOther) this.firstOther = `line ${this.lineNo + r.firstOther + 1} of ${input.name}`;
    if (r.stopped) this.stoppedAt = this.firstOther;
    this.lineNo += r.lines;
    const w1 = this.out.write(r.parts);
    const w2 = this.rawOut && this.rawOut.write(r.rawParts);
    await w1;
    await w2;
  }

  // Reads one input to its end; LF and CRLF both end a line. When the input
  // goes quiet (a live stream), the lines read so far are masked and
  // written without waiting for a full batch.
  async input(name, stream, progress) {
    const input = { name };
    const batcher = new LineBatcher(BATCH_BYTES);
    const chunks = decodedChunks(stream);
    try {
      for (;;) {
        const next = chunks.next();
        let step = await within(next, QUIET_MS);
        if (step === null) {
          const part = batcher.lines();
          if (part) await this.submit(part, input);
          await this.writeAll();
          if (this.failed()) return;
          step = await next;
        }
        if (step.done) break;
        const chunk = step.value;
        this.bytes += chunk.length;
        for (const b of batcher.push(chunk)) await this.submit(b, input);
        if (this.failed()) return;
        if (progress) progress.tick();
      }
    } catch (e) {
      // Stream failures are system errors; anything else is a fault here.
      if (!e || !e.code) throw e;
      throw new IoError(`cannot read ${name}: ${e.message}`);
    }
    const last = batcher.end();
    if (last) await this.submit(last, input);
  }

  // Writes every batch submitted so far.
  async writeAll() {
    this.engine.flush();
    while (this.queue.length && !this.failed()) await this.writeOldest();
    this.out.flush();
    if (this.rawOut) this.rawOut.flush();
  }

  // Writes what is still in flight.
  async finish() {
    this.engine.drain();
    await this.writeAll();
    // Results not written any more are still awaited, so that no failure
    // goes unhandled.
    await Promise.allSettled(this.queue.map((q) => q.promise));
    this.queue = [];
  }
}

class Progress {
  constructor(scrubber) {
    this.s = scrubber;
    this.started = process.hrtime.bigint();
    this.last = 0n;
    this.shown = false;
  }

  tick(final = false) {
    const t = process.hrtime.bigint();
    if (!final && t - this.last < 200000000n) return;
    this.last = t;
    const secs = Number(t - this.started) / 1e9;
    const mb = this.s.bytes / 1e6;
    const rate = secs > 0 ? mb / secs : 0;
    process.stderr.write(`\r\x1b[K${this.s.counts.records} records, ${mb.toFixed(1)} MB, ${rate.toFixed(1)} MB/s`);
    this.shown = true;
  }

  end() {
    this.tick(true);
    process.stderr.write('\n');
  }
}

// The closing report on standard error; returns whether --strict fails the run.
function report(say, c, opts, firstOther) {
  if (c.others) {
    if (opts.otherLines === 'copy') {
      say(`${c.others} line(s) were not JSON objects and were passed through unchanged (first: ${firstOther})`);
    } else if (opts.otherLines === 'drop') {
      say(`${c.others} line(s) were not records (not one complete JSON object) and were dropped ` +
        `(first: ${firstOther}); --other-lines copy keeps them unmasked`);
    }
  }
  if (c.renamed) {
    say(`${c.renamed} member(s) under a name the line writes itself (level, message, service, timestamp) ` +
      'were kept under the name with a leading underscore');
  }
  if (c.fallback) {
    say(`${c.fallback} record(s) had metadata the JSON-text function refuses (nested too deep, a lone ` +
      'surrogate escape or a number beyond a double) and were masked from their parsed value: integers are ' +
      'written as floats, numbers beyond a double as null');
  }
  if (c.missingTime || c.invalidTime) {
    const invalid = c.invalidTime ? ` (${c.invalidTime} with a time that could not be read, kept under invalidTime)` : '';
    say(`${c.missingTime + c.invalidTime} record(s) had no readable time and carry the time they were read${invalid}`);
  }
  if (c.zoneless && !opts.timeZone) {
    say(`${c.zoneless} record(s) had times without a zone, read as UTC (give --time-zone for another)`);
  }
  if (c.latestTime !== -Infinity && c.latestTime < EARLY) {
    say(`warning: every time read is before 1975 (the latest is ${new Date(c.latestTime).toISOString()}); ` +
      `if the times are ${opts.timeUnit === 's' ? 'another unit' : 'seconds'}, give --time-unit`);
  }
  const changed = c.renamed + c.fallback + c.invalidTime + (opts.otherLines === 'copy' ? c.others : 0);
  if (opts.strict && changed) {
    say(`--strict: ${changed} record(s) or line(s) were changed or copied unmasked to keep their data`);
    return true;
  }
  return false;
}

async function main(argv) {
  const say = (msg) => process.stderr.write(`talvern-scrub: ${msg}\n`);
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    process.stderr.write(`talvern-scrub: ${e.message}\n\n${USAGE}\n`);
    return 1;
  }
  if (opts.help) {
    process.stdout.write(USAGE + '\n');
    return 0;
  }
  if (opts.version) {
    process.stdout.write(require('../../package.json').version + '\n');
    return 0;
  }
  const files = opts.files.length ? opts.files : ['-'];
  let native;
  let configText;
  let inputs;
  let out;
  let rawOut = null;
  try {
    try {
      native = loadNative();
    } catch (e) {
      throw new UsageError(`cannot load the add-on: ${e.message}`);
    }
    // Installed here before any worker starts, so that a rejection is
    // reported once; the workers install the same text.
    const installed = installConfig(opts.config, native);
    configText = installed.text;
    for (const w of installed.warnings) say(`warning: ${w}`);
    for (const o of [opts.output, opts.rawOutput]) if (o) checkNotInput(o, files);
    if (opts.output && opts.rawOutput && path.resolve(opts.output) === path.resolve(opts.rawOutput)) {
      throw new UsageError('--output and --raw-output name the same file');
    }
    inputs = openInputs(files);
    out = opts.output ? openOutput(opts.output) : new Sink(process.stdout, 'standard output');
    if (opts.dual) rawOut = openOutput(opts.rawOutput);
  } catch (e) {
    if (!(e instanceof UsageError || e instanceof IoError)) throw e;
    say(e.message);
    return e instanceof IoError ? 2 : 1;
  }

  const mOpts = maskerOptions(opts);
  const engine = new Engine(opts.jobs, createMasker(native, mOpts), { configText, options: mOpts });
  const scrubber = new Scrubber(engine, out, rawOut);
  // The progress line would tear through masked lines shown on the same terminal.
  const progress = !opts.quiet && process.stderr.isTTY && !(out.stream === process.stdout && process.stdout.isTTY)
    ? new Progress(scrubber) : null;
  // Files of more than two batches in all need the pool whatever the
  // lines are.
  if (inputs.reduce((n, i) => n + i.size, 0) > 2 * BATCH_BYTES) engine.start();
  let code = 0;
  try {
    for (const input of inputs) {
      await scrubber.input(input.name, input.stream(), progress);
      if (scrubber.failed()) break;
    }
    await scrubber.finish();
  } catch (e) {
    if (!(e instanceof IoError)) {
      await engine.close();
      throw e;
    }
    if (progress) progress.end();
    say(e.message);
    code = 2;
  }
  // The outputs are flushed while the workers stop.
  await Promise.all([engine.close(), out.close(), rawOut && rawOut.close()]);
  for (const sink of [out, rawOut]) {
    if (!sink || !sink.error) continue;
    // A reader that stops early (head, a pager) is not a failure.
    if (sink.stream === process.stdout && sink.error.code === 'EPIPE') process.exit(code);
    if (progress && progress.shown) process.stderr.write('\n');
    say(`cannot write ${sink.name}: ${sink.error.message}`);
    return 2;
  }
  if (code) return code;
  if (progress) progress.end();
  if (scrubber.stoppedAt) {
    say(`${scrubber.stoppedAt} is not a record (not one complete JSON object); stopped there`);
    return 3;
  }
  const strictFails = report(say, scrubber.counts, opts, scrubber.firstOther);
  if (strictFails || (opts.otherLines === 'drop' && scrubber.counts.others)) return 3;
  return 0;
}

module.exports = { main };
