// `node tazmel.js ARGS` runs the tool on the arguments, as the command line does; a page's
// worker, or a script that requires this file, gets createTazmel and runs it as it chooses.
if (typeof require === 'function' && typeof module === 'object' && require.main === module) {
  createTazmel({ arguments: process.argv.slice(2), thisProgram: 'tazmel' });
} else if (typeof module === 'object' && module.exports) {
  module.exports = createTazmel;
}
