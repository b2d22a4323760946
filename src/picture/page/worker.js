// The page's worker: runs the tool, the same build as `node tazmel.js`, on the files the page
// gives it, and hands back what it printed, its status and the files it was asked for. Each job
// gets a worker of its own, which the page ends to cancel it: nothing of a job outlives it.
"use strict";
// The worker reaches nothing outside the page: its WebAssembly is inside its own script, which
// the engine would otherwise try to fetch first, against the page's policy.
self.fetch = undefined;
self.onmessage = (event) => {
  const job = event.data;  // {folders: {name: [File]}, arguments: [...], take: [path]}
  const printed = {1: [], 2: []};
  let lastShown = 0, answered = false;
  const text = (parts) => {
    const joined = new Uint8Array(parts.reduce((length, bytes) => length + bytes.length, 0));
    let at = 0;
    for (const bytes of parts) {
      joined.set(bytes, at);
      at += bytes.length;
    }
    return new TextDecoder().decode(joined);
  };
  const answer = (status, failure) => {
    if (answered) return;
    answered = true;
    const files = {};
    for (const path of status === 0 ? job.take : []) {
      try {
        files[path] = module.files.contents(path);
      } catch (e) {
        // not written: the page says what the run said
      }
    }
    const err = text(printed[2]) + (failure ? "tazmel: " + failure + "\n" : "");
    self.postMessage({done: true, status: status, out: text(printed[1]), err: err, files: files});
  };
  const module = {
    arguments: job.arguments,
    thisProgram: "tazmel",
    folders: job.folders,
    output: (stream, bytes) => printed[stream].push(bytes),
    progress: (bytes) => {
      // A few messages a second are enough for a bar.
      const now = performance.now();
      if (now - lastShown < 100) return;
      lastShown = now;
      self.postMessage({progress: bytes});
    },
    print: () => {},
    printErr: () => {},
    onExit: (status) => answer(status),
    // The run ends here, in the worker; the page decides what comes next.
    quit: (status, toThrow) => {
      throw toThrow;
    },
    onAbort: (what) => answer(1, "the page's engine stopped: " + what),
  };
  createTazmel(module).catch((e) => answer(1, "the page's engine stopped: " + e));
};
