// The winston format as an ES module: named export and default export.
import winstonFormat from './winston.js';

export const { talvernFormat } = winstonFormat;
export default winstonFormat;
