// checkConfig(text): null when the add-on accepts a configuration text, else
// the reason it does not ("maxDepth: expected an integer from 0 to
// 4294967295"). Answered by the configuration-check module, which reads and
// compiles exactly as configureNative does but never installs anything.
'use strict';
const path = require('node:path');

let checkModule;

// The one place that finds the compiled check module. TALVERN_CONFIG_CHECK_MODULE
// points at another build (a sanitizer build, for instance).
function loadCheckModule() {
  if (!checkModule) {
    const file = process.env.TALVERN_CONFIG_CHECK_MODULE ||
      path.join(__dirname, '..', 'build', 'Release', 'talvern_config_check.node');
    try {
      checkModule = require(file);
    } catch (err) {
      if (!err || err.code !== 'MODULE_NOT_FOUND') throw err;
      const e = new Error(`@talvern/native: the compiled configuration check is missing (${file}). ` +
        'Build it with `npm install` (or `npx cmake-js compile`) in the package folder.');
      e.code = 'TALVERN_NATIVE_NOT_BUILT';
      throw e;
    }
  }
  return checkModule;
}

// Throws, as configureNative does, when `text` is not a string.
function checkConfig(text) {
  return loadCheckModule().checkConfig(text);
}

module.exports = { checkConfig };
