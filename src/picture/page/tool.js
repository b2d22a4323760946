// The page that cuts in the browser: it takes a map's files from the user, runs the tool on them
// in a worker (the same build as `node tazmel.js`), shows the map page for them, and on Cut
// writes the copies into the folder given, where the browser lets a page write one, or
// downloads them. Every run is a command of the tool's own, with its words, status and files.
// Its parts: ways_in.js (how files arrive), intake.js (which maps they hold), stored.js (what the
// next visit finds), copies_out.js (where a cut's copies go); this file runs the tool and ties
// them to the page.
"use strict";
(function () {
  const page = window.tazmelMapPage;
  if (!page) return;  // a page that a run wrote, with its data: nothing to give it
  const $ = (id) => document.getElementById(id);
  const kCopySuffix = tazmelFacts.copySuffix;
  const kPicture = "/tazmel-map-page.html";
  const workerUrl = URL.createObjectURL(
      new Blob([$("tazmel-worker").textContent], {type: "text/javascript"}));

  // What the user gave: the folder's name as the commands show it, its files by name, and where
  // the browser lets the page write, the folder itself.
  let given = null;  // {folder, files: Map, handle}
  let map = null;    // {mapid, cutWords}
  let job = null;    // the run going on: {worker, reject}

  const grouped = tazmelMapCommon.grouped;
  const mebibytes = (n) => (n / 1048576).toFixed(n < 10485760 ? 1 : 0) + " MiB";
  // A file's size as a person reads it.
  const sized = (n) => n < 10240 ? grouped(n) + " bytes"
                     : n < 1048576 ? (n / 1024).toFixed(n < 102400 ? 1 : 0) + " KiB" : mebibytes(n);

  function show(element, yes) {
    element.hidden = !yes;
  }
  function problem(text) {
    show($("give-problem"), !!text);
    $("give-problem").textContent = text || "";
  }

  // ---- Running the tool ----------------------------------------------------------------------

  // Runs the tool with `args` in a worker of its own over the given files; resolves with its
  // status, what it printed and the files at `take` that it wrote.
  function run(args, take, what) {
    const worker = new Worker(workerUrl);
    const files = Array.from(given.files, ([name, file]) =>
        file.name === name ? file : new File([file], name, {lastModified: file.lastModified}));
    showWork(what, {done: 0, total: 0});
    return new Promise((resolve, reject) => {
      job = {worker: worker, reject: reject};
      worker.onmessage = (event) => {
        const message = event.data;
        if (message.progress !== undefined) {
          showWork(what, message.progress);
          return;
        }
        worker.terminate();
        job = null;
        resolve(message);
      };
      worker.onerror = (event) => {
        worker.terminate();
        job = null;
        reject(new Error("the page's worker failed: " + event.message));
      };
      worker.postMessage({folders: {[given.folder]: files}, arguments: args, take: take});
    });
  }
  function cancel() {
    if (!job) return;
    job.worker.terminate();
    const reject = job.reject;
    job = null;
    reject(new Error("cancelled"));
  }
  // A phase of a run and its bytes (see the worker): the block lists, which every pass reads
  // once, or the assembling of a copy from the pieces of its input.
  function showWork(what, progress) {
    show($("work"), true);
    show($("work-cancel"), true);
    show($("work-details"), false);
    $("work-files").textContent = "";
    const bar = $("work-progress");
    show(bar, true);
    const done = Math.min(progress.done, progress.total);
    bar.max = Math.max(progress.total, 1);
    bar.value = done;
    const bytes = mebibytes(done) + " of " + mebibytes(progress.total);
    $("work-text").textContent = progress.copy !== undefined
        ? "Writing copy " + progress.copy + " of " + progress.of + ": " + bytes + " of " +
          progress.source + " read"
        : progress.total ? what + ": " + bytes + " of the block lists read"
        : what + "...";
  }
  // `result`: what the run printed, folded where it is the summary of work done, open where it
  // says what went wrong.
  function showOutcome(text, result, summary) {
    show($("work"), true);
    show($("work-progress"), false);
    show($("work-cancel"), false);
    $("work-text").textContent = text;
    $("work-result").textContent = result || "";
    $("work-details").open = !summary;
    show($("work-details"), !!result);
  }

  // ---- Taking the files ----------------------------------------------------------------------

  // Takes what a way in gave (see ways_in.js): opens the map they hold
  // where they hold one complete map, asks which where they hold several, and refuses them,
  // saying why, before anything is read. Files given while others are being read take their place.
  function take(gift) {
    const folder = gift.folder, files = gift.files, handle = gift.handle;
    problem("");
    show($("which-map"), false);
    if (job) {
      job.worker.terminate();
      const reject = job.reject;
      job = null;
      reject(new Error("superseded"));
      show($("work"), false);  // the read stopped goes, bar and all
    }
    const sorted = tazmelIntake.sortGiven(files);
    if (sorted.problem) {
      problem(sorted.problem);
      return;
    }
    const open = (chosen) => {
      // The worker's files carry the names that the tool asks for; the copies keep the
      // spelling of the files given.
      const byName = new Map(chosen.files.map((f) => [f.canonical, f.file]));
      given = {folder: folder, files: byName, handle: handle, list: chosen.files,
               unused: sorted.unused};
      if (handle) tazmelStored.keepFolder(handle);
      readMap(chosen.mapid);
    };
    if (sorted.maps.length === 1) {
      open(sorted.maps[0]);
      return;
    }
    const choice = $("map-choice");
    choice.textContent = "";
    for (const m of sorted.maps) choice.append(new Option("map " + m.mapid, m.mapid));
    show($("which-map"), true);
    $("open-map").onclick = () => {
      show($("which-map"), false);
      open(sorted.maps.find((m) => m.mapid === choice.value));
    };
  }

  // The dry run that counts the entries of every block, as the map page of --picture shows them.
  async function readMap(mapid) {
    $("cut").disabled = true;
    const reading = given;  // files given later take the place of these
    let result;
    try {
      result = await run(["-n", "--picture", kPicture, "--", given.folder, mapid], [kPicture],
                         "Reading the map");
    } catch (e) {
      if (e.message !== "superseded") {
        showOutcome(e.message === "cancelled" ? "Stopped: nothing was read." : String(e.message));
      }
      return;
    }
    if (given !== reading) return;
    if (result.status !== 0) {
      show($("work"), false);
      problem(result.err.trim());
      return;
    }
    const html = await result.files[kPicture].text();
    if (given !== reading) return;
    // The data block alone, which ends at the first "<" as the tool writes every "<" inside it
    // as an escape: parsing the whole page for it held the page still for a moment.
    const opening = '<script type="application/json" id="map-data">';
    const from = html.indexOf(opening) + opening.length;
    const data = JSON.parse(html.slice(from, html.indexOf("<", from)));
    // The commands name the folder as the user knows it.
    data.directory = given.folder;
    if (given.folder === ".") data.source = "the files given";
    show($("work"), false);
    show($("give"), false);
    show($("layout"), true);
    show($("fold"), true);
    show($("tool-bar"), true);
    const earlier = tazmelStored.setState(mapid, given.list);
    map = null;  // the map's first showing is no change of the user's
    map = Object.assign({mapid: mapid}, page.show(data));
    showGivenFiles(mapid);
    if (earlier) offerEarlier(earlier);
    $("cut").disabled = !map.cutWords();
    offerOutputs();
    const note = result.err.trim();
    if (note) showOutcome(note);
  }

  // The rectangles drawn on the same files last time, offered back; the offer goes once the
  // user takes it or draws anew.
  function offerEarlier(earlier) {
    const count = earlier.rectangles.length;
    $("earlier-text").textContent = "Last time, these files had " +
        (count === 1 ? "1 rectangle" : grouped(count) + " rectangles") +
        (earlier.keepOnly ? ", kept alone." : ".");
    show($("earlier"), true);
    $("earlier-take").onclick = () => {
      show($("earlier"), false);
      map.restore(earlier);
    };
    $("earlier-take").textContent = "Continue with " + (count === 1 ? "it" : "them");
  }
  function changed() {
    if (!map) return;
    $("cut").disabled = !map.cutWords();
    const state = map.saved();
    if (!state.rectangles.length && !$("earlier").hidden) return;  // nothing drawn: the offer stands
    show($("earlier"), false);
    tazmelStored.keepSetState(map.mapid, given.list, state);
  }

  // Beside the map, folded to one line: each file received, its size and what it is.
  function showGivenFiles(mapid) {
    const rows = $("files-given-rows");
    rows.textContent = "";
    const row = (cells, unused) => {
      const tr = document.createElement("tr");
      cells.forEach((text, i) => {
        const td = document.createElement("td");
        td.textContent = text;
        if (i === 1) td.style.textAlign = "right";
        if (unused && i === 2) td.className = "unused";
        tr.append(td);
      });
      rows.append(tr);
    };
    const total = given.list.reduce((sum, f) => sum + f.file.size, 0);
    for (const f of given.list) row([f.file.name, sized(f.file.size), f.what], false);
    for (const f of given.unused) row([f.file.name, sized(f.file.size), "not used: " + f.why], true);
    $("files-given-summary").textContent = "The five files of map " + mapid + ", " + sized(total) +
        (given.unused.length ? "; " + given.unused.length + " more not used" : "");
    show($("files-given"), true);
  }

  // ---- Cutting -------------------------------------------------------------------------------

  // What Cut writes: "wfg", the copies named like the files with .wfg appended, as the command
  // shown writes them, or "ready", the same copies under the files' own names, as `-o` writes
  // them, to put in place of the old set. Where: "folder" (the folder given; ready to use, a new
  // folder in it, never over the files), one "zip" or five "files" to download. The last choice
  // is kept in the page's own storage for the next visit.
  let cutting = false;

  function remembered(key, allowed, otherwise) {
    const value = tazmelStored.read(key);
    return allowed.includes(value) ? value : otherwise;
  }
  const remember = tazmelStored.write;

  // The choices beside Cut for the files given: into their folder where the page may write it,
  // unless the user chose a download there last time.
  function offerOutputs() {
    $("cut-mode").value = remembered("mode", ["wfg", "ready"], "wfg");
    const output = $("cut-output");
    let into = output.querySelector("option[value=folder]");
    if (given.handle && !into) {
      into = new Option("", "folder");
      output.prepend(into);
    } else if (!given.handle && into) {
      into.remove();
    }
    if (into) into.textContent = "into '" + given.folder + "'";
    output.value = given.handle && remembered("into", ["folder", "download"], "folder") === "folder"
        ? "folder" : remembered("download", ["zip", "files"], "zip");
    explainCut();
  }
  function explainCut() {
    const ready = $("cut-mode").value === "ready", output = $("cut-output").value;
    const what = ready ? "the copies under the files' own names, ready to use,"
                       : "the copies, each named like its file with " + kCopySuffix + " appended,";
    $("cut").title = output === "folder"
        ? "Writes " + what + (ready ? " into a new folder in '" : " into '") + given.folder + "'"
        : "Downloads " + what + (output === "zip" ? " as one zip" : " as five files");
  }

  // "map 2 cut 80 96 487 327": what a cut's zip or folder is called, with the first rectangle's
  // corners as the command has them.
  function cutLabel(words) {
    const keep = words.options.includes("--keep-only");
    const more = words.corners.length / 4 - 1;
    return "map " + map.mapid + (keep ? " keep " : " cut ") + words.corners.slice(0, 4).join(" ") +
           (more > 0 ? " and " + more + " more" : "");
  }
  // The bar and its line for a step after the run: writing or zipping the copies. A few updates
  // a second are enough.
  let stepShown = 0;
  function showStep(what, done, total) {
    const now = performance.now();
    if (done > 0 && done < total && now - stepShown < 100) return;
    stepShown = now;
    show($("work"), true);
    show($("work-progress"), true);
    show($("work-cancel"), true);
    $("work-progress").max = Math.max(total, 1);
    $("work-progress").value = done;
    $("work-text").textContent = what + ": " + mebibytes(done) + " of " + mebibytes(total);
  }
  // A job that Cancel stops: `stopped()` says whether it was.
  function cancellable() {
    let cancelled = false;
    job = {worker: {terminate: () => { cancelled = true; }}, reject: () => {}};
    return () => cancelled;
  }

  const copiesOut = tazmelCopiesOut({showStep: showStep, cancellable: cancellable,
                                     finished: () => { job = null; }});

  async function cut() {
    const words = map.cutWords();
    if (!words || job || cutting) return;
    const ready = $("cut-mode").value === "ready", output = $("cut-output").value;
    const into = output === "folder" ? given.handle : null;
    cutting = true;
    // Busy, not disabled: the keyboard's focus stays on Cut.
    $("cut").setAttribute("aria-disabled", "true");
    try {
      await cutAndWrite(words, ready, output, into);
    } finally {
      cutting = false;
      $("cut").removeAttribute("aria-disabled");
      $("cut").disabled = !map.cutWords();
      // Cancel, pressed from the keyboard, went away with the work: back to Cut.
      if (!$("cut").disabled && (document.activeElement === document.body ||
                                 document.activeElement === $("work-cancel"))) {
        $("cut").focus();
      }
    }
  }

  async function cutAndWrite(words, ready, output, into) {
    // The names that the tool reads the files given under; each copy is named after its file as
    // spelt there.
    const names = Array.from(given.files.keys());
    const spelt = (name) => given.files.get(name).name;
    const at = (name) => (given.folder === "." ? "/" : "/" + given.folder + "/") + name + kCopySuffix;
    let result;
    try {
      result = await run(words.options.concat(["--", given.folder, map.mapid], words.corners),
                         names.map(at), "Selecting the entries");
    } catch (e) {
      showOutcome(e.message === "cancelled" ? "Stopped: no copy was written." : String(e.message));
      return;
    }
    if (result.status !== 0) {
      showOutcome("Nothing was written.", result.err.trim());
      return;
    }
    const copies = names.filter((name) => result.files[at(name)])
                        .map((name) => ({name: ready ? spelt(name) : spelt(name) + kCopySuffix,
                                         blob: result.files[at(name)]}));
    const summary = result.out.trim();
    const time = new Date();
    const label = cutLabel(words) + " (" + copiesOut.stamp(time) + ")";
    const namesOf = (list) => copiesOut.listed(list.map((c) => c.name));
    const replace = "put them in place of the map's files (move the old ones elsewhere first)";
    const unwfg = "drop " + kCopySuffix + " from each name and " + replace;
    try {
      if (into && ready) {
        const folder = await copiesOut.writeIntoNew(into, label, copies);
        showOutcome("Written into the new folder '" + given.folder + "/" + folder + "': " +
                    namesOf(copies) + ", ready to use: " + replace + ".", summary, true);
      } else if (into) {
        await copiesOut.writeInto(into, copies);
        showOutcome("Written into '" + given.folder + "': " + namesOf(copies) + "; to use them, " +
                    unwfg + ".", summary, true);
      } else if (output === "zip") {
        const name = copiesOut.numbered(label + ".zip", copiesOut.freeNumber([label + ".zip"], copiesOut.downloaded));
        const zip = await copiesOut.zipOf(copies, time);
        copiesOut.download([{name: name, blob: zip}]);
        showOutcome("Downloaded " + name + " into your downloads folder: " +
                    (ready ? "unzip it and put its five files in place of the map's files (move " +
                             "the old ones elsewhere first)."
                           : "to use its copies, unzip it, " + unwfg + "."), summary, true);
      } else {
        // The browser would number a name downloaded before, and the page could not say which
        // file is which: the page numbers them itself.
        const n = copiesOut.freeNumber(copies.map((c) => c.name), copiesOut.downloaded);
        const named = copies.map((c) => ({name: copiesOut.numbered(c.name, n), blob: c.blob}));
        copiesOut.download(named);
        showOutcome("Downloaded " + namesOf(named) + " into your downloads folder" +
                    (n === 1 ? (ready ? ": " + replace : ": to use them, " + unwfg)
                     : " (numbered, as this visit downloaded those names before): to use them, drop " +
                       "\" (" + n + ")\"" + (ready ? "" : " and " + kCopySuffix) + " from each name and " +
                       replace) + ".", summary, true);
      }
    } catch (e) {
      showOutcome(e.message === "cancelled" ? "Stopped: nothing was " + (into ? "written." : "downloaded.")
                  : e.message.startsWith("only in part") ? "Written " + e.message
                  : "Nothing was " + (into ? "written: " : "downloaded: ") + e.message);
    }
  }

  // ---- Start ---------------------------------------------------------------------------------

  // For the console and the browser test: gives the page a folder, as Choose folder does.
  window.tazmelTool = {
    takeFolder: async (handle) => take(await tazmelWaysIn.ofFolder(handle, true)),
  };

  document.title = "tazmel: cut a map's patch files";
  $("title").textContent = "tazmel";
  $("map-totals").textContent = "cut a map's patch files in this page";
  show($("layout"), false);
  show($("fold"), false);
  show($("give"), true);
  // The drop area is also the button that opens the best picker this browser has: the folder
  // itself where the page may write into it, or else a folder read.
  const canPick = typeof window.showDirectoryPicker === "function";
  show($("read-folder-way"), canPick);
  $("give-how").textContent = canPick
      ? "A folder chosen or dropped here lets the page write the copies into it, where you allow " +
        "it; files chosen, or a folder read, give copies to download."
      : "This browser lets a page write into no folder: the copies download.";
  // The folder of last time, where the browser kept it: opened again once the user allows it.
  if (canPick) {
    tazmelStored.folder().then((handle) => {
      if (!handle || given) return;
      $("last-folder-name").textContent = handle.name;
      show($("last-folder"), true);
      $("last-folder-open").onclick = async () => {
        const granted = await handle.requestPermission({mode: "readwrite"}).catch((e) => e.message);
        if (granted !== "granted") {
          problem("The browser did not let the page open '" + handle.name + "' again (" + granted +
                  "): choose it above.");
          return;
        }
        const again = await tazmelWaysIn.ofFolder(handle, true).catch(() => null);
        if (!again) {
          problem("The folder '" + handle.name + "' is no longer where it was: choose it above.");
          return;
        }
        take(again);
      };
    });
  }
  $("drop-area").addEventListener("click", () => {
    if (!canPick) {
      $("read-folder").click();
      return;
    }
    tazmelWaysIn.chooseFolder().then((chosen) => chosen && take(chosen), (e) => problem(e.message));
  });
  $("choose-files").addEventListener("change",
                                     (e) => take(tazmelWaysIn.chosenFiles(Array.from(e.target.files))));
  $("read-folder").addEventListener("change",
                                    (e) => take(tazmelWaysIn.readFolder(Array.from(e.target.files))));
  $("work-cancel").addEventListener("click", cancel);
  $("cut").addEventListener("click", cut);
  document.addEventListener("tazmel-cut-changed", changed);
  $("cut-mode").addEventListener("change", () => {
    remember("mode", $("cut-mode").value);
    explainCut();
  });
  $("cut-output").addEventListener("change", () => {
    const value = $("cut-output").value;
    if (value !== "folder") remember("download", value);
    if (given && given.handle) remember("into", value === "folder" ? "folder" : "download");
    explainCut();
  });
  // Closing or reloading the tab would lose a cut under way: the browser asks first.
  window.addEventListener("beforeunload", (e) => {
    if (!cutting) return;
    e.preventDefault();
    e.returnValue = "";
  });
  $("other-files").addEventListener("click", () => location.reload());
  const give = $("give");
  document.addEventListener("dragover", (e) => {
    if (map) return;
    e.preventDefault();
    give.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => give.classList.remove("dropping"));
  document.addEventListener("drop", (e) => {
    if (map) return;
    e.preventDefault();
    give.classList.remove("dropping");
    tazmelWaysIn.dropped(e.dataTransfer.items).then(take, (error) => problem(error.message));
  });
})();
