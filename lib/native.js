// The add-on's five functions for the package's own JavaScript (the logger
// integrations). TALVERN_NATIVE_MODULE points them at another build, as it
// does for the scrubber and the tests, so that one process loads one module
// and so has one configuration.
'use strict';

let native;

function loadNative() {
  if (!native) native = require(process.env.TALVERN_NATIVE_MODULE || '../index.js');
  return native;
}

module.exports = { loadNative };
