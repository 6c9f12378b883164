'use strict';
// Loads the add-on for the scrubber and its workers: the package's own
// build, or the module named by TALVERN_NATIVE_MODULE.
const path = require('node:path');

function loadNative() {
  return require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..', '..', 'index.js'));
}

module.exports = { loadNative };
