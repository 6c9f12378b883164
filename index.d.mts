// Types of the ES module entry: the same declarations as index.d.ts, as named
// exports and as the default export.
import native from './index.js';

export * from './index.js';
export default native;
