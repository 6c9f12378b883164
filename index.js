'use strict';
// Loads the compiled add-on and re-exports its five functions.
const path = require('node:path');

const modulePath = path.join(__dirname, 'build', 'Release', 'talvern_native.node');
let native;
try {
  native = require(modulePath);
} catch (err) {
  if (err && err.code === 'MODULE_NOT_FOUND') {
    const e = new Error(
      `@talvern/native: the compiled add-on is missing (${modulePath}). ` +
      'Build it with `npm install` (or `npx cmake-js compile`) in the package folder; ' +
      'this needs a C++20 compiler and CMake.');
    e.code = 'TALVERN_NATIVE_NOT_BUILT';
    throw e;
  }
  throw err;
}

module.exports = {
  ping: native.ping,
  fastSerialize: native.fastSerialize,
  configureNative: native.configureNative,
  fastSerializeFromJson: native.fastSerializeFromJson,
  fastSerializeFromJsonDual: native.fastSerializeFromJsonDual,
};
