'use strict';
// Loads the compiled add-on (see lib/binding.js for where it is looked for)
// and re-exports its five functions.
const native = require('./lib/binding.js').loadBinding('talvern_native');

module.exports = {
  ping: native.ping,
  fastSerialize: native.fastSerialize,
  configureNative: native.configureNative,
  fastSerializeFromJson: native.fastSerializeFromJson,
  fastSerializeFromJsonDual: native.fastSerializeFromJsonDual,
};
