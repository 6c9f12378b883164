#!/usr/bin/env node
'use strict';
// talvern-scrub: masks newline-delimited JSON log records with the add-on.
// Run with --help for the usage text; the work is done in lib/scrub/. When
// required as a module it exports the pieces tests reach directly.
const { main } = require('../lib/scrub/main.js');
const { parseArgs, USAGE } = require('../lib/scrub/args.js');
const { splitRecord, topLevelMembers } = require('../lib/scrub/record.js');
const { rfc3339ToMillis } = require('../lib/scrub/times.js');
const { configWarnings } = require('../lib/scrub/config.js');

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => {
    process.exitCode = code;
  }, (e) => {
    process.stderr.write(`talvern-scrub: ${e && e.stack ? e.stack : e}\n`);
    process.exitCode = 1;
  });
}

module.exports = { parseArgs, splitRecord, topLevelMembers, rfc3339ToMillis, configWarnings, USAGE };
