'use strict';
// A pure-JavaScript implementation of the same sanitizing rules and output
// line, written as a careful user would: patterns compiled once, no needless
// copies. It is the "no native add-on" peer of the benchmark.

const ANSI = /[\x1b\x9b]\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;
const MAX_ARRAY_ITEMS = 1000;
const MAX_OBJECT_KEYS = 500;

function compile(config) {
  const flagsOf = (f) => ['i', 'm', 's'].filter((c) => (f || '').includes(c)).join('');
  return {
    maxDepth: config.maxDepth ?? 10,
    maxStringLength: config.maxStringLength ?? 300,
    sanitize: config.sanitize ?? true,
    sensitive: [...new Set((config.sensitiveFields || []).map((s) => s.toLowerCase()))],
    redact: (config.redactPatterns || []).map((p) => new RegExp(p, 'gu')),
    rules: (config.maskingRules || []).map((r) => {
      const spec = r.spec === undefined
        ? { redact: false, unmaskStart: 0, unmaskEnd: 0, maskChar: '', preserveLength: false }
        : { redact: false, unmaskStart: 0, unmaskEnd: 0, maskChar: '*', preserveLength: true, ...r.spec };
      return { re: new RegExp(r.pattern, 'u' + flagsOf(r.flags)), ...spec };
    }),
  };
}

function stripAnsi(s) {
  return s.indexOf('\x1b') === -1 && s.indexOf('\x9b') === -1 ? s : s.replace(ANSI, '');
}

function sanitizeString(c, s) {
  s = stripAnsi(s);
  if (s.length * 3 > c.maxStringLength && Buffer.byteLength(s) > c.maxStringLength) {
    const buf = Buffer.from(s);
    let cut = c.maxStringLength >= 3 ? c.maxStringLength - 3 : 0;
    while (cut > 0 && (buf[cut] & 0xc0) === 0x80) cut--;
    s = buf.toString('utf8', 0, cut) + '...';
  }
  if (c.sanitize) for (const re of c.redact) s = s.replace(re, '[REDACTED]');
  return s;
}

function classify(c, key) {
  for (const r of c.rules) if (r.re.test(key)) return r;
  if (!c.sanitize || c.sensitive.length === 0) return null;
  const lower = key.toLowerCase();
  for (const n of c.sensitive) if (lower.includes(n)) return 'sensitive';
  return null;
}

function mask(s, r) {
  if (r.redact) return '[REDACTED]';
  let head = s;
  let tail = '';
  if (r.keepAfter != null) {
    const p = s.indexOf(r.keepAfter);
    if (p >= 0) { head = s.slice(0, p); tail = s.slice(p); }
  }
  const chars = Array.from(head);
  if (r.scope === 'digits') {
    const pos = [];
    chars.forEach((ch, i) => { if (ch >= '0' && ch <= '9') pos.push(i); });
    const st = Math.min(r.unmaskStart, pos.length);
    const e = Math.min(r.unmaskEnd, pos.length - st);
    for (let k = st; k < pos.length - e; k++) chars[pos[k]] = r.maskChar;
    return chars.join('') + tail;
  }
  const n = chars.length;
  const st = Math.min(r.unmaskStart, n);
  const e = Math.min(r.unmaskEnd, n - st);
  const hidden = n - st - e;
  const k = r.preserveLength ? hidden : Math.min(hidden, 8);
  return chars.slice(0, st).join('') + r.maskChar.repeat(k) + chars.slice(n - e).join('') + tail;
}

function walk(c, v, depth, path) {
  if (depth > c.maxDepth) return '[MAX_DEPTH]';
  switch (typeof v) {
    case 'string': return sanitizeString(c, v);
    case 'number': return Number.isFinite(v) ? v : null;
    case 'boolean': return v;
    case 'undefined': case 'bigint': return null;
    case 'symbol': case 'function': return '[Unsupported]';
    default: break;
  }
  if (v === null) return null;
  if (path.has(v)) return '[Circular]';
  path.add(v);
  let out;
  if (v instanceof Error) {
    out = {};
    for (const k of ['name', 'message', 'stack']) if (typeof v[k] === 'string') out[k] = sanitizeString(c, v[k]);
  } else if (Array.isArray(v)) {
    const n = Math.min(v.length, MAX_ARRAY_ITEMS);
    out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = walk(c, v[i], depth + 1, path);
    if (v.length > MAX_ARRAY_ITEMS) out.push(`[${v.length - MAX_ARRAY_ITEMS} items omitted]`);
  } else {
    out = {};
    const keys = Object.keys(v);
    const n = Math.min(keys.length, MAX_OBJECT_KEYS);
    for (let i = 0; i < n; i++) {
      const k = keys[i];
      const val = v[k];
      const cls = classify(c, k);
      if (cls === 'sensitive') out[k] = '[REDACTED]';
      else if (cls) out[k] = typeof val === 'string' ? mask(stripAnsi(val), cls) : '[REDACTED]';
      else out[k] = walk(c, val, depth + 1, path);
    }
    if (keys.length > MAX_OBJECT_KEYS) out._truncated = `${keys.length - MAX_OBJECT_KEYS} keys omitted`;
  }
  path.delete(v);
  return out;
}

function writeValue(v) {
  if (v === null) return 'null';
  switch (typeof v) {
    case 'string': return JSON.stringify(v);
    case 'boolean': return v ? 'true' : 'false';
    case 'number': return Number.isInteger(v) && Math.abs(v) < 1e16 ? (Object.is(v, -0) ? '-0.0' : v + '.0') : String(v);
    default: break;
  }
  if (Array.isArray(v)) return '[' + v.map(writeValue).join(',') + ']';
  const keys = Object.keys(v).sort();
  let s = '{';
  for (let i = 0; i < keys.length; i++) {
    if (i) s += ',';
    s += JSON.stringify(keys[i]) + ':' + writeValue(v[keys[i]]);
  }
  return s + '}';
}

function timestampText(ms) {
  const d = new Date(Math.trunc(ms));
  if (Number.isNaN(d.getTime())) return null;
  const iso = d.toISOString();
  return (iso.endsWith('.000Z') ? iso.slice(0, -5) : iso.slice(0, -1)) + '+00:00';
}

function makeSerializer(config) {
  const c = compile(config);
  return function serialize(level, message, timestamp, service, metadata) {
    const meta = metadata === undefined || metadata === null ? null : walk(c, metadata, 0, new Set());
    const rec = {};
    if (meta && typeof meta === 'object' && !Array.isArray(meta)) Object.assign(rec, meta);
    else if (meta !== null) rec.metadata = meta;
    rec.level = level;
    rec.message = message;
    rec.service = service;
    const ts = timestampText(timestamp);
    rec.timestamp = ts === null ? timestamp : ts;
    return writeValue(rec);
  };
}

module.exports = { makeSerializer };
