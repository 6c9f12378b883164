// checkConfig(text): null when the add-on accepts a configuration text, else
// the reason it does not ("maxDepth: expected an integer from 0 to
// 4294967295"). Answered by the configuration-check module, which reads and
// compiles exactly as configureNative does but never installs anything.
'use strict';
const { loadBinding } = require('./binding');

let checkModule;

// Loaded on first use, as the main module is (TALVERN_CONFIG_CHECK_MODULE
// points it at another build).
function loadCheckModule() {
  if (!checkModule) checkModule = loadBinding('talvern_config_check');
  return checkModule;
}

// Throws, as configureNative does, when `text` is not a string.
function checkConfig(text) {
  return loadCheckModule().checkConfig(text);
}

module.exports = { checkConfig };
