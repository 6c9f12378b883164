// Types of the winston format's ES module form.
import winstonFormat from './winston.js';

export * from './winston.js';
export default winstonFormat;
