'use strict';
// A pure-JavaScript implementation of the same sanitizing rules and output
// line, written as a careful user would: patterns compiled once, no needless
// copies (each value is walked and written in one pass). It is the "no
// native add-on" peer of the benchmark.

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

// Walks and writes in one pass: each value's JSON text is produced as it is
// visited, object keys sorted first, so no intermediate copy of the record
// is built. Returns undefined only for a value the writer leaves out (never
// here: every value has a text).
const REDACTED_JSON = '"[REDACTED]"';

function numberText(v) {
  if (!Number.isFinite(v)) return 'null';
  if (Number.isInteger(v) && Math.abs(v) < 1e16) return Object.is(v, -0) ? '-0.0' : v + '.0';
  return String(v);
}

function walk(c, v, depth, path) {
  if (depth > c.maxDepth) return '"[MAX_DEPTH]"';
  switch (typeof v) {
    case 'string': return JSON.stringify(sanitizeString(c, v));
    case 'number': return numberText(v);
    case 'boolean': return v ? 'true' : 'false';
    case 'undefined': case 'bigint': return 'null';
    case 'symbol': case 'function': return '"[Unsupported]"';
    default: break;
  }
  if (v === null) return 'null';
  if (path.has(v)) return '"[Circular]"';
  let out;
  if (v instanceof Error) {
    out = '{';
    for (const k of ['message', 'name', 'stack']) {
      if (typeof v[k] === 'string') out += (out.length > 1 ? ',"' : '"') + k + '":' + JSON.stringify(sanitizeString(c, v[k]));
    }
    return out + '}';
  }
  path.add(v);
  if (Array.isArray(v)) {
    const n = Math.min(v.length, MAX_ARRAY_ITEMS);
    out = '[';
    for (let i = 0; i < n; i++) out += (i ? ',' : '') + walk(c, v[i], depth + 1, path);
    if (v.length > MAX_ARRAY_ITEMS) out += (n ? ',' : '') + `"[${v.length - MAX_ARRAY_ITEMS} items omitted]"`;
    out += ']';
  } else {
    const keys = Object.keys(v);
    const kept = keys.length > MAX_OBJECT_KEYS ? keys.slice(0, MAX_OBJECT_KEYS) : keys;
    if (keys.length > MAX_OBJECT_KEYS && !kept.includes('_truncated')) kept.push('_truncated');
    kept.sort();
    out = '{';
    for (let i = 0; i < kept.length; i++) {
      const k = kept[i];
      out += (i ? ',' : '') + JSON.stringify(k) + ':' + entryText(c, v, k, keys.length, depth, path);
    }
    out += '}';
  }
  path.delete(v);
  return out;
}

// The text of one object entry: the value redacted, masked or walked.
function entryText(c, obj, k, keyCount, depth, path) {
  if (k === '_truncated' && keyCount > MAX_OBJECT_KEYS) return `"${keyCount - MAX_OBJECT_KEYS} keys omitted"`;
  const val = obj[k];
  const cls = classify(c, k);
  if (cls === 'sensitive') return REDACTED_JSON;
  if (cls) return typeof val === 'string' ? JSON.stringify(mask(stripAnsi(val), cls)) : REDACTED_JSON;
  return walk(c, val, depth + 1, path);
}

function timestampText(ms) {
  const d = new Date(Math.trunc(ms));
  if (Number.isNaN(d.getTime())) return null;
  const iso = d.toISOString();
  return (iso.endsWith('.000Z') ? iso.slice(0, -5) : iso.slice(0, -1)) + '+00:00';
}

const RECORD_FIELDS = new Set(['level', 'message', 'service', 'timestamp']);

function makeSerializer(config) {
  const c = compile(config);
  return function serialize(level, message, timestamp, service, metadata) {
    const ts = timestampText(timestamp);
    const entries = [
      ['level', JSON.stringify(level)],
      ['message', JSON.stringify(message)],
      ['service', JSON.stringify(service)],
      ['timestamp', ts === null ? numberText(timestamp) : JSON.stringify(ts)],
    ];
    if (metadata !== undefined && metadata !== null) {
      const path = new Set();
      if (typeof metadata === 'object' && !Array.isArray(metadata) && !(metadata instanceof Error)) {
        // The metadata's entries join the record's own; the arguments win.
        const keys = Object.keys(metadata);
        const kept = keys.length > MAX_OBJECT_KEYS ? keys.slice(0, MAX_OBJECT_KEYS) : keys;
        if (keys.length > MAX_OBJECT_KEYS && !kept.includes('_truncated')) kept.push('_truncated');
        path.add(metadata);
        for (const k of kept) {
          if (!RECORD_FIELDS.has(k)) entries.push([k, entryText(c, metadata, k, keys.length, 0, path)]);
        }
      } else if (metadata instanceof Error) {
        // An Error's fields are an object's, so they merge too.
        for (const k of ['message', 'name', 'stack']) {
          if (typeof metadata[k] === 'string' && !RECORD_FIELDS.has(k)) entries.push([k, JSON.stringify(sanitizeString(c, metadata[k]))]);
        }
      } else {
        entries.push(['metadata', walk(c, metadata, 0, path)]);
      }
    }
    entries.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    let out = '{';
    for (let i = 0; i < entries.length; i++) out += (i ? ',' : '') + JSON.stringify(entries[i][0]) + ':' + entries[i][1];
    return out + '}';
  };
}

module.exports = { makeSerializer };
