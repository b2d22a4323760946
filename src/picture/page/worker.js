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
  let lastShown = 0, lastPhase = "", answered = false;
  // What the page shows of a run: how far the passes are through the block lists, which they
  // read once, in order, whatever else they do; then each copy whose pieces are assembled, by
  // the bytes of their input swept. A run writes its copies under temporary names that end in
  // the copy's place among the files (".0" to ".4"), and names them last.
  const given = Object.values(job.folders).flat();
  const listPrefixes = [tazmelFacts.mapListPrefix, tazmelFacts.staListPrefix];
  const lists = new Map(given.filter((file) => listPrefixes.some((p) => file.name.startsWith(p)))
                             .map((file) => [file.name, 0]));
  const listBytes = given.filter((file) => lists.has(file.name))
                         .reduce((sum, file) => sum + file.size, 0);
  const copyOf = (name) => {
    const place = /^\.tazmel-.*\.([0-9]+)$/.exec(name);
    if (place) return Number(place[1]) + 1;
    const taken = job.take.findIndex((path) => path.endsWith("/" + name));
    return taken >= 0 ? taken + 1 : 0;
  };
  const tell = (progress, phase) => {
    // A few messages a second are enough for a bar; a new phase, and its end, show at once.
    const now = performance.now();
    const ended = progress.done >= progress.total;
    if (phase === lastPhase && now - lastShown < 100 && !ended) return;
    lastShown = now;
    lastPhase = phase;
    self.postMessage({progress: progress});
  };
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
    pending: job.pending,
    output: (stream, bytes) => printed[stream].push(bytes),
    progress: (event) => {
      if (event.read !== undefined) {
        if (!lists.has(event.read)) return;
        lists.set(event.read, Math.max(lists.get(event.read), event.end));
        const done = Array.from(lists.values()).reduce((sum, end) => sum + end, 0);
        tell({done: done, total: listBytes}, "lists");
        return;
      }
      const copy = copyOf(event.writing);
      tell({copy: copy, of: job.take.length, source: event.source, done: event.done,
            total: event.total}, "copy " + copy);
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
