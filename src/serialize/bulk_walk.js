// The metadata pass of fastSerialize. The add-on embeds this file, runs it
// once per JavaScript environment when it is loaded, and calls the factory
// below; the walk it returns reads a metadata value the way the native
// walker does (same getters, same order, same names) and flattens what it
// reads into typed arrays and one joined string, which the native side turns
// into the record. Reading here costs a fraction of one Node-API call per
// name and per value.
//
// The file's value is the factory. It takes two native callbacks:
//   classifyKey(text) -> code of a key: its class in the low two bits (see
//                        KEY_* below; the zero-byte and well-formed flags are
//                        this file's own) and, above KEY_SHIFT, the number
//                        under which the native side keeps the key's text and
//                        class, so the tape names a key by that number;
//   walkForeign(object, depth, path, pathLength) -> index of a subtree that
//                        the native walker read itself, or -1 when that walk
//                        failed without an exception.
// It returns undefined when the host lacks what an exact walk needs, and the
// native walker then reads every value itself.
//
// What the host does that plain JavaScript cannot do exactly is left to the
// native walker: a Proxy (and an object with a Proxy on its prototype chain,
// whose names the host lists through the traps) is handed over whole with
// walkForeign. Everything used here is captured when the factory runs, so
// user code that later replaces Object.getPrototypeOf, Array.isArray, Map or
// String.prototype methods changes nothing. The walk's own containers have
// no prototype, so setters planted on Array.prototype or Object.prototype
// never see them.
(function makeBulkWalk(classifyKey, walkForeign) {
  'use strict';

  const host = typeof process === 'object' && process !== null ? process : undefined;
  const getBuiltinModule = host === undefined ? undefined : host.getBuiltinModule;
  if (typeof getBuiltinModule !== 'function') return undefined;
  const types = getBuiltinModule('node:util').types;
  const { isProxy, isNativeError, isExternal } = types;
  if (typeof isProxy !== 'function' || typeof isNativeError !== 'function' ||
      typeof isExternal !== 'function' || typeof String.prototype.isWellFormed !== 'function' ||
      typeof String.prototype.toWellFormed !== 'function') {
    return undefined;
  }

  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const defineProperty = Object.defineProperty;
  const ObjectPrototype = Object.prototype;
  const isArray = Array.isArray;
  const Int32ArrayCtor = Int32Array;
  const Float64ArrayCtor = Float64Array;
  const Uint8ArrayCtor = Uint8Array;
  const imul = Math.imul;
  const uncurry = (fn) => Function.prototype.call.bind(fn);
  const stringIndexOf = uncurry(String.prototype.indexOf);
  const stringIsWellFormed = uncurry(String.prototype.isWellFormed);
  const stringToWellFormed = uncurry(String.prototype.toWellFormed);

  // Map and Set whose methods live on a prototype only this file can reach.
  class KeyMap extends Map {}
  class ObjectSet extends Set {}
  for (const [Own, Base, names] of [[KeyMap, Map, ['get', 'set', 'clear']],
    [ObjectSet, Set, ['has', 'add', 'delete']]]) {
    for (const name of names) {
      defineProperty(Own.prototype, name, { value: Base.prototype[name], writable: false, configurable: false });
    }
  }

  const bare = () => setPrototypeOf([], null);

  // Tape tokens; the native reader uses the same numbers.
  const T_NULL = 0;
  const T_TRUE = 1;
  const T_FALSE = 2;
  const T_NUMBER = 3;     // the next double of `nums`
  const T_STRING = 4;     // + text
  const T_MAX_DEPTH = 5;
  const T_CIRCULAR = 6;
  const T_UNSUPPORTED = 7;
  const T_REDACTED = 8;
  const T_MASKED = 9;     // + text (the rule is the key's)
  const T_ERROR = 10;     // + bits (1 name, 2 message, 4 stack), + one text per bit
  const T_OBJECT = 11;    // + name count; then per kept name: key number, its value
  const T_ARRAY = 12;     // + length; then the kept elements
  const T_FOREIGN = 13;   // + index of a subtree the native walker read
  // A text is its length in UTF-16 units within `joined`, or -(i + 1) for
  // the i-th entry of `bigs` (long texts stay out of the joined string).
  const BIG_TEXT = 1 << 15;

  // Key class codes: the low two bits come from classifyKey.
  const KEY_PLAIN = 0;
  const KEY_SENSITIVE = 1;
  const KEY_RULE = 2;
  const KEY_INVALID = 3;    // holds U+0000: the walk fails
  const KEY_ILL_FORMED = 4; // holds a lone surrogate: read under its well-formed text
  const KEY_SHIFT = 3;

  const MAX_OBJECT_KEYS = 500;
  const MAX_ARRAY_ITEMS = 1000;
  const SCANNED_PATH = 32;  // path entries compared one by one; deeper ones sit in a set
  const MAX_CACHED_KEY_LENGTH = 256;

  // Key classes of the fallback configuration and of the installed one; the
  // native side names the one in force for each walk.
  const caches = bare();
  caches[0] = new KeyMap();
  caches[1] = new KeyMap();

  // Shared with the native side: ctl[0] tape length (-1: the walk failed),
  // ctl[1] numbers, ctl[2] joined length, ctl[3] long texts, ctl[4] the
  // version of the arrays below (changes when one grows), ctl[5] the
  // configuration slot, ctl[6] set when that slot's cache must be emptied;
  // limits[0] the maximum depth.
  const ctl = new Int32ArrayCtor(8);
  const limits = new Float64ArrayCtor(1);
  const state = { __proto__: null, ctl, limits, ops: new Int32ArrayCtor(4096), nums: new Float64ArrayCtor(512), bigs: undefined };

  let ops = state.ops;
  let nums = state.nums;
  let no = 0;
  let nn = 0;
  let joined = '';
  let bigs;
  let nb = 0;

  // The containers under way, innermost last, with their positions.
  const pathObjects = bare();
  let frameNext = new Int32ArrayCtor(64);
  let frameLimit = new Int32ArrayCtor(64);
  let frameBase = new Int32ArrayCtor(64);
  let frameArray = new Uint8ArrayCtor(64);
  let frameDepth = new Float64ArrayCtor(64);
  let framePlace = new Int32ArrayCtor(64);
  let sp = 0;
  const deepPath = new ObjectSet();
  // Names of the objects under way, a snapshot per object taken before any
  // of its values is read.
  const names = bare();
  let nameTop = 0;

  // Containers nested deeper than this are read by step() instead of recursion.
  const RECURSION_LIMIT = 48;
  let draining = false;

  let cache = caches[0];
  let maxDepth = 0;

  // The code of the key last met at each place of the record. A place is a
  // 32-bit hash of the path of member positions from the root: the members
  // of a container are at its own place's hash plus their positions, and
  // all items of an array at its hash. A record of one shape logged again
  // brings its keys to the same places, and so do the items of an array,
  // mostly of one shape; a key equal to the one remembered for its place
  // (found by a second hash) needs no lookup in the cache, however large
  // the record. Holds only keys that the cache holds; emptied with it and
  // whenever the configuration slot changes.
  const MEMO_BITS = 12;
  const MEMO_PLACES = 1 << MEMO_BITS;
  // Filled from the start, so that reading any place stays within the array.
  const memoKeys = bare();
  for (let i = 0; i < MEMO_PLACES; i++) memoKeys[i] = '';
  const memoCodes = new Int32ArrayCtor(MEMO_PLACES);
  let memoSlot = -1;
  const ROOT_PLACE = 0x2545F491;
  function innerPlace(place) {
    const h = imul(place ^ 0x68E31DA4, 0x85EBCA77);
    return h ^ (h >>> 13);
  }
  // The place of the value being read: set before each item and entry.
  let place = ROOT_PLACE;

  function grown(old, Ctor, size) {
    const a = new Ctor(size);
    for (let i = 0; i < old.length; i++) a[i] = old[i];
    return a;
  }

  // Arrays grown by a large record are not kept for the life of the environment.
  const KEPT_OPS = 1 << 18;
  const KEPT_NUMS = 1 << 16;
  function shrinkTape() {
    if (ops.length > KEPT_OPS) {
      ops = state.ops = new Int32ArrayCtor(4096);
      ctl[4]++;
    }
    if (nums.length > KEPT_NUMS) {
      nums = state.nums = new Float64ArrayCtor(512);
      ctl[4]++;
    }
    if (names.length > 1 << 16) names.length = 0;
    if (pathObjects.length > 4096) pathObjects.length = 0;
    if (frameNext.length > 4096) {
      frameNext = new Int32ArrayCtor(64);
      frameLimit = new Int32ArrayCtor(64);
      frameBase = new Int32ArrayCtor(64);
      frameArray = new Uint8ArrayCtor(64);
      frameDepth = new Float64ArrayCtor(64);
      framePlace = new Int32ArrayCtor(64);
    }
  }

  function growOps() {
    ops = state.ops = grown(ops, Int32ArrayCtor, ops.length * 2);
    ctl[4]++;
  }

  function growNums() {
    nums = state.nums = grown(nums, Float64ArrayCtor, nums.length * 2);
    ctl[4]++;
  }

  function growFrames() {
    const size = frameNext.length * 2;
    frameNext = grown(frameNext, Int32ArrayCtor, size);
    frameLimit = grown(frameLimit, Int32ArrayCtor, size);
    frameBase = grown(frameBase, Int32ArrayCtor, size);
    frameArray = grown(frameArray, Uint8ArrayCtor, size);
    frameDepth = grown(frameDepth, Float64ArrayCtor, size);
    framePlace = grown(framePlace, Int32ArrayCtor, size);
  }

  function text(s) {
    if (s.length < BIG_TEXT) {
      joined += s;
      ops[no++] = s.length;
    } else {
      if (bigs === undefined) bigs = bare();
      bigs[nb] = s;
      ops[no++] = -(++nb);
    }
  }

  function learn(key) {
    let code;
    if (stringIndexOf(key, '\u0000') >= 0) {
      code = KEY_INVALID;
    } else if (stringIsWellFormed(key)) {
      code = classifyKey(key);
    } else {
      code = classifyKey(stringToWellFormed(key)) | KEY_ILL_FORMED;
    }
    // The native side bounds its table of keys; when it starts it again it
    // asks, through ctl[6], for this cache to be emptied before a walk.
    if (key.length <= MAX_CACHED_KEY_LENGTH) cache.set(key, code);
    return code;
  }

  function onPath(v) {
    const n = sp < SCANNED_PATH ? sp : SCANNED_PATH;
    for (let i = 0; i < n; i++) if (pathObjects[i] === v) return true;
    return sp > SCANNED_PATH && deepPath.has(v);
  }

  function push(v, isArr, limit, depth, base) {
    if (sp === frameNext.length) growFrames();
    pathObjects[sp] = v;
    if (sp >= SCANNED_PATH) deepPath.add(v);
    frameNext[sp] = 0;
    frameLimit[sp] = limit;
    frameBase[sp] = base;
    frameArray[sp] = isArr;
    frameDepth[sp] = depth;
    framePlace[sp] = place;
    sp++;
  }

  function pop() {
    sp--;
    if (sp >= SCANNED_PATH) deepPath.delete(pathObjects[sp]);
    pathObjects[sp] = undefined;
    if (frameArray[sp] === 0) nameTop = frameBase[sp];
  }

  // Hands an object to the native walker; false when that walk failed.
  function foreign(v, depth) {
    const index = walkForeign(v, depth, pathObjects, sp);
    if (index < 0) return false;
    ops[no++] = T_FOREIGN;
    ops[no++] = index;
    return true;
  }

  function error(v) {
    // Read in this order whatever their types, as the native walker does.
    const name = v.name;
    const message = v.message;
    const stack = v.stack;
    const bits = (typeof name === 'string' ? 1 : 0) | (typeof message === 'string' ? 2 : 0) |
      (typeof stack === 'string' ? 4 : 0);
    ops[no++] = T_ERROR;
    ops[no++] = bits;
    if (bits & 1) text(name);
    if (bits & 2) text(message);
    if (bits & 4) text(stack);
  }

  // Reads the kept entries of the container on top of the path. Shallow
  // containers are read by recursion (the fast way in JavaScript), deeper
  // ones by the explicit frames of step(), so that no nesting can exhaust
  // the JavaScript stack.
  function enter(v, isArr, kept, depth, base) {
    if (sp >= RECURSION_LIMIT) {
      push(v, isArr, kept, depth, base);
      if (draining) return true;
      draining = true;
      const level = sp - 1;
      let ok = true;
      while (ok && sp > level) {
        if (no + 8 > ops.length) growOps();
        ok = step();
      }
      draining = false;
      return ok;
    }
    pathObjects[sp] = v;
    if (sp >= SCANNED_PATH) deepPath.add(v);
    sp++;
    const inner = innerPlace(place);
    if (isArr === 1) {
      for (let i = 0; i < kept; i++) {
        if (no + 8 > ops.length) growOps();
        place = inner;
        if (!value(v[i], depth)) return false;
      }
    } else {
      for (let i = 0; i < kept; i++) {
        if (no + 8 > ops.length) growOps();
        place = (inner + i) | 0;
        if (!entry(v, names[base + i], depth)) return false;
      }
    }
    sp--;
    if (sp >= SCANNED_PATH) deepPath.delete(v);
    pathObjects[sp] = undefined;
    return true;
  }

  // One name of object `o` and its value at `depth`.
  function entry(o, key, depth) {
    let code;
    const at = imul(place, 0x9E3779B1) >>> (32 - MEMO_BITS);
    // No key is empty in the memo: a place never filled holds ''.
    if (memoKeys[at] === key && key !== '') {
      code = memoCodes[at];
    } else {
      code = cache.get(key);
      if (code === undefined) code = learn(key);
      if (key.length <= MAX_CACHED_KEY_LENGTH) {
        memoKeys[at] = key;
        memoCodes[at] = code;
      }
    }
    const kind = code & 3;
    if (kind === KEY_INVALID) return false;
    // Read before the class is looked at: a getter runs under a redacted key too.
    const v = (code & KEY_ILL_FORMED) === 0 ? o[key] : o[stringToWellFormed(key)];
    ops[no++] = code >> KEY_SHIFT;
    if (kind === KEY_SENSITIVE) {
      ops[no++] = T_REDACTED;
    } else if (kind === KEY_RULE) {
      if (typeof v === 'string') {
        ops[no++] = T_MASKED;
        text(v);
      } else {
        ops[no++] = T_REDACTED;
      }
    } else {
      return value(v, depth);
    }
    return true;
  }

  // One value of type object at `depth`; false when the walk fails.
  function object(v, depth) {
    if (isProxy(v)) return foreign(v, depth);
    if (isArray(v)) {
      if (onPath(v)) {
        ops[no++] = T_CIRCULAR;
        return true;
      }
      const length = v.length;
      ops[no++] = T_ARRAY;
      ops[no++] = length;
      return length === 0 || enter(v, 1, length < MAX_ARRAY_ITEMS ? length : MAX_ARRAY_ITEMS, depth + 1, 0);
    }
    if (isNativeError(v)) {
      error(v);
      return true;
    }
    // The host lists names along the prototype chain; a Proxy there would
    // see its traps called in another way by for-in.
    let p = getPrototypeOf(v);
    while (p !== ObjectPrototype && p !== null) {
      if (isProxy(p)) return foreign(v, depth);
      p = getPrototypeOf(p);
    }
    if (p === null && isExternal(v)) {
      ops[no++] = T_UNSUPPORTED;
      return true;
    }
    if (onPath(v)) {
      ops[no++] = T_CIRCULAR;
      return true;
    }
    const base = nameTop;
    let count = 0;
    for (const k in v) {
      if (count < MAX_OBJECT_KEYS) names[base + count] = k;
      count++;
    }
    ops[no++] = T_OBJECT;
    ops[no++] = count;
    if (count === 0) return true;
    const kept = count < MAX_OBJECT_KEYS ? count : MAX_OBJECT_KEYS;
    nameTop = base + kept;
    if (!enter(v, 0, kept, depth + 1, base)) return false;
    if (sp < RECURSION_LIMIT) nameTop = base;
    return true;
  }

  function value(v, depth) {
    if (depth > maxDepth) {
      ops[no++] = T_MAX_DEPTH;
      return true;
    }
    // Comparisons with typeof compile to type checks; a switch on it does not.
    if (typeof v === 'string') {
      ops[no++] = T_STRING;
      text(v);
    } else if (typeof v === 'number') {
      if (nn === nums.length) growNums();
      ops[no++] = T_NUMBER;
      nums[nn++] = v;
    } else if (typeof v === 'object') {
      if (v !== null) return object(v, depth);
      ops[no++] = T_NULL;
    } else if (typeof v === 'boolean') {
      ops[no++] = v ? T_TRUE : T_FALSE;
    } else if (typeof v === 'undefined' || typeof v === 'bigint') {
      ops[no++] = T_NULL;
    } else {  // symbol, function
      ops[no++] = T_UNSUPPORTED;
    }
    return true;
  }

  // Advances the innermost container by one element or name. Each entry
  // takes at most 8 words of tape (a key and an Error's five), room for
  // which the callers make first.
  function step() {
    const f = sp - 1;
    const i = frameNext[f];
    if (i >= frameLimit[f]) {
      pop();
      return true;
    }
    frameNext[f] = i + 1;
    const o = pathObjects[f];
    const inner = innerPlace(framePlace[f]);
    if (frameArray[f] === 1) {
      place = inner;
      return value(o[i], frameDepth[f]);
    }
    place = (inner + i) | 0;
    return entry(o, names[frameBase[f] + i], frameDepth[f]);
  }

  // Flattens `root`; returns the joined texts, with the counts in ctl.
  function walk(root) {
    shrinkTape();
    no = 0;
    nn = 0;
    nb = 0;
    joined = '';
    bigs = undefined;
    cache = caches[ctl[5]];
    if (ctl[6] !== 0 || memoSlot !== ctl[5]) {
      for (let i = 0; i < MEMO_PLACES; i++) memoKeys[i] = '';
      memoSlot = ctl[5];
    }
    if (ctl[6] !== 0) {
      cache.clear();
      ctl[6] = 0;
    }
    place = ROOT_PLACE;
    maxDepth = limits[0];
    let ok = false;
    try {
      ok = value(root, 0);
    } finally {
      while (sp > 0) pop();
      nameTop = 0;
      draining = false;
    }
    ctl[0] = ok ? no : -1;
    ctl[1] = nn;
    ctl[2] = joined.length;
    ctl[3] = nb;
    // The native side drops them from the state once read.
    if (bigs !== undefined) state.bigs = bigs;
    bigs = undefined;
    const out = joined;
    joined = '';
    return out;
  }

  return { __proto__: null, walk, state };
});
