// Ending a script of the test world after it has written to a pipe. Node writes to a pipe without
// blocking: what does not fit while the reader lags (a busy machine) waits in the process, and
// process.exit drops it, cutting the output at a page boundary. Exit through here instead.

const written = stream => new Promise(resolve => stream.write('', () => resolve()));

/** Exits with `code` once everything written to stdout and stderr so far has left the process. */
export async function exitWhenWritten(code) {
  await Promise.all([written(process.stdout), written(process.stderr)]);
  process.exit(code);
}
