'use strict';
// Record times as milliseconds since the epoch: RFC 3339 text, date-times
// written without a zone (read in a zone the caller names), and numbers in
// seconds, milliseconds, microseconds or nanoseconds.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;
// The same without the zone: what loggers write with a local time format.
const ZONELESS = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?$/;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

function daysInMonth(y, m) {
  if (m === 2) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28;
  return m === 4 || m === 6 || m === 9 || m === 11 ? 30 : 31;
}

// The number written by the two ASCII digits of text at i.
function twoDigits(text, i) {
  return (text.charCodeAt(i) - 0x30) * 10 + text.charCodeAt(i + 1) - 0x30;
}

const isDigitAt = (text, i) => {
  const c = text.charCodeAt(i);
  return c >= 0x30 && c <= 0x39;
};

// The wall-clock fields of a text that RFC3339 or ZONELESS matches, as
// milliseconds read as if in UTC, or null when a field is out of range. The
// fields are read where both expressions place them: the date and time at
// fixed columns, fraction digits from column 20. Fraction digits past the
// third are dropped: a time is truncated to its millisecond, never rounded
// into the next one. A leap second (:60) counts as the first second of the
// next minute, as POSIX time does. The digits are read one column at a
// time, without loops: this runs for every record with a text time.
function wallMillis(text) {
  const y = twoDigits(text, 0) * 100 + twoDigits(text, 2);
  const mo = twoDigits(text, 5);
  const d = twoDigits(text, 8);
  const h = twoDigits(text, 11);
  const mi = twoDigits(text, 14);
  const s = twoDigits(text, 17);
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) return null;
  // Both expressions put at least one digit after a fraction's separator.
  let frac = 0;
  const sep = text.charCodeAt(19);
  if (text.length > 20 && (sep === 0x2e || sep === 0x2c)) {
    frac = (text.charCodeAt(20) - 0x30) * 100;
    if (text.length > 21 && isDigitAt(text, 21)) {
      frac += (text.charCodeAt(21) - 0x30) * 10;
      if (text.length > 22 && isDigitAt(text, 22)) frac += text.charCodeAt(22) - 0x30;
    }
  }
  return (((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s) * 1000 + frac;
}

// Milliseconds since the epoch of an RFC 3339 date-time, or null. The offset
// is applied (the line is always written in UTC).
function rfc3339ToMillis(text) {
  if (!RFC3339.test(text)) return null;
  const wall = wallMillis(text);
  if (wall === null) return null;
  // The text ends in Z (or z) or in an offset, +hh:mm or -hh:mm.
  const n = text.length;
  const last = text.charCodeAt(n - 1);
  let offset = 0;
  if (last !== 0x5a && last !== 0x7a) {
    const oh = twoDigits(text, n - 5);
    const om = twoDigits(text, n - 2);
    if (oh > 23 || om > 59) return null;
    offset = (text.charCodeAt(n - 6) === 0x2d ? -1 : 1) * (oh * 60 + om) * 60000;
  }
  return wall - offset;
}

const FIXED_ZONE = /^([+-])(\d{2}):?(\d{2})$/;

// A zone for date-times written without one: "UTC" (or "Z"), a fixed offset
// "+02:00", "local" for this machine's zone, or a zone name such as
// "Europe/Berlin". Returns a function from wall-clock milliseconds (read as
// UTC) to the offset of that zone in milliseconds; throws RangeError for a
// zone it does not know.
function zoneOffset(zone) {
  if (zone === 'UTC' || zone === 'Z' || zone === 'utc') return () => 0;
  const fixed = FIXED_ZONE.exec(zone);
  if (fixed) {
    const h = Number(fixed[2]);
    const mi = Number(fixed[3]);
    if (h > 23 || mi > 59) throw new RangeError(`zone offset out of range: ${zone}`);
    const off = (fixed[1] === '-' ? -1 : 1) * (h * 60 + mi) * 60000;
    return () => off;
  }
  const name = zone === 'local' ? undefined : zone;
  let fmt;
  try {
    fmt = new Intl.DateTimeFormat('en-US', {
      timeZone: name, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
      hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
  } catch {
    throw new RangeError(`unknown time zone: ${zone}`);
  }
  // The zone's offset at an instant, cached per quarter hour: every zone
  // changes its offset on a quarter hour.
  const cache = new Map();
  const offsetAt = (instant) => {
    const key = Math.floor(instant / 900000);
    let off = cache.get(key);
    if (off === undefined) {
      const t = key * 900000;
      const p = {};
      for (const part of fmt.formatToParts(new Date(t))) p[part.type] = part.value;
      const wall = Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute), Number(p.second));
      off = wall - t;
      if (cache.size > 4096) cache.clear();
      cache.set(key, off);
    }
    return off;
  };
  // A wall time's offset. Around a change the zone has two offsets: in the
  // hour that repeats, the earlier instant is taken; in the hour that is
  // skipped, the offset before the change.
  return (wall) => {
    const before = offsetAt(wall - 86400000);
    const after = offsetAt(wall + 86400000);
    const valid = [before, after].filter((o) => offsetAt(wall - o) === o);
    return valid.length ? Math.max(...valid) : before;
  };
}

// Milliseconds since the epoch of a date-time written without a zone, read
// in the zone given as a zoneOffset function, or null.
function zonelessToMillis(text, offsetOf) {
  if (!ZONELESS.test(text)) return null;
  const wall = wallMillis(text);
  return wall === null ? null : wall - offsetOf(wall);
}

const UNIT_DIGITS = { s: -3, ms: 0, us: 3, ns: 6 };
const PLAIN_INTEGER = /^-?[0-9]+$/;

// A number given in `unit` (s, ms, us or ns) as milliseconds. An integer's
// text is scaled exactly; a finer unit than milliseconds is truncated to its
// millisecond, toward the past.
function numberToMillis(text, unit) {
  const shift = UNIT_DIGITS[unit];
  if (shift === 0) return Number(text);
  if (shift > 0 && PLAIN_INTEGER.test(text)) {
    const big = BigInt(text);
    const div = 10n ** BigInt(shift);
    let q = big / div;
    if (big < 0n && q * div !== big) q -= 1n;
    return Number(q);
  }
  const v = Number(text) * 10 ** -shift;
  // Seconds with a fraction: kept to the microsecond, so 1.001 s is 1001 ms
  // and not 1000.9999...; the add-on truncates to the millisecond.
  return shift < 0 ? Math.round(v * 1000) / 1000 : Math.floor(v);
}

module.exports = { rfc3339ToMillis, zonelessToMillis, zoneOffset, numberToMillis, UNIT_DIGITS };
