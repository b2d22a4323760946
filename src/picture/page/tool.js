// The page that cuts in the browser: it takes a map's files from the user, runs the tool on them
// in a worker (the same build as `node tazmel.js`), shows the map page for them, and on Cut
// writes the copies into the folder given, where the browser lets a page write one, or
// downloads them. Every run is a command of the tool's own, with its words, status and files.
"use strict";
(function () {
  const page = window.tazmelMapPage;
  if (!page) return;  // a page that a run wrote, with its data: nothing to give it
  const $ = (id) => document.getElementById(id);
  const kCopySuffix = ".wfg";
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
    const total = files.reduce((sum, file) => sum + file.size, 0);
    showWork(what, 0, total);
    return new Promise((resolve, reject) => {
      job = {worker: worker, reject: reject};
      worker.onmessage = (event) => {
        const message = event.data;
        if (message.progress !== undefined) {
          showWork(what, message.progress, total);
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
  function showWork(what, done, total) {
    show($("work"), true);
    show($("work-cancel"), true);
    show($("work-details"), false);
    $("work-files").textContent = "";
    const bar = $("work-progress");
    show(bar, true);
    bar.max = Math.max(total, 1);
    bar.value = Math.min(done, total);
    $("work-text").textContent = what + ": " + mebibytes(Math.min(done, total)) + " of " +
                                 mebibytes(total) + " read";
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

  // Takes a folder's files or a choice of files, each {file, place}: opens the map they hold
  // where they hold one complete map, asks which where they hold several, and refuses them,
  // saying why, before anything is read. Files given while others are being read take their place.
  function take(folder, files, handle) {
    problem("");
    show($("which-map"), false);
    if (job) {
      job.worker.terminate();
      const reject = job.reject;
      job = null;
      reject(new Error("superseded"));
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
  const downloaded = new Set();  // names downloaded in this visit: a later download gets another
  let links = [];                // the object URLs of the last downloads' links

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
                       : "the copies, each named like its file with .wfg appended,";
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
  // The time of a cut as a name may hold it everywhere: "2026-12-18 07.41.05".
  function stamp(time) {
    const two = (n) => String(n).padStart(2, "0");
    return time.getFullYear() + "-" + two(time.getMonth() + 1) + "-" + two(time.getDate()) + " " +
           two(time.getHours()) + "." + two(time.getMinutes()) + "." + two(time.getSeconds());
  }
  // `name` numbered n, n = 1 being the name itself: " (n)" before the extension of a file, at
  // the end of a folder's name (whose time holds dots).
  function numbered(name, n) {
    if (n === 1) return name;
    const end = /\.(zip|dif|wfg)$/i.test(name) ? name.lastIndexOf(".") : name.length;
    return name.slice(0, end) + " (" + n + ")" + name.slice(end);
  }
  // The first number under which none of `names` is taken.
  function freeNumber(names, taken) {
    let n = 1;
    while (names.some((name) => taken.has(numbered(name, n)))) ++n;
    return n;
  }
  function listed(names) {
    return names.length < 2 ? names.join("")
                            : names.slice(0, -1).join(", ") + " and " + names[names.length - 1];
  }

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
                         names.map(at), "Cutting");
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
    const label = cutLabel(words) + " (" + stamp(time) + ")";
    const namesOf = (list) => listed(list.map((c) => c.name));
    const replace = "put them in place of the map's files (move the old ones elsewhere first)";
    const unwfg = "drop .wfg from each name and " + replace;
    try {
      if (into && ready) {
        const folder = await writeIntoNew(into, label, copies);
        showOutcome("Written into the new folder '" + given.folder + "/" + folder + "': " +
                    namesOf(copies) + ", ready to use: " + replace + ".", summary, true);
      } else if (into) {
        await writeInto(into, copies);
        showOutcome("Written into '" + given.folder + "': " + namesOf(copies) + "; to use them, " +
                    unwfg + ".", summary, true);
      } else if (output === "zip") {
        const name = numbered(label + ".zip", freeNumber([label + ".zip"], downloaded));
        const zip = await zipOf(copies, time);
        download([{name: name, blob: zip}]);
        showOutcome("Downloaded " + name + " into your downloads folder: " +
                    (ready ? "unzip it and put its five files in place of the map's files (move " +
                             "the old ones elsewhere first)."
                           : "to use its copies, unzip it, " + unwfg + "."), summary, true);
      } else {
        // The browser would number a name downloaded before, and the page could not say which
        // file is which: the page numbers them itself.
        const n = freeNumber(copies.map((c) => c.name), downloaded);
        const named = copies.map((c) => ({name: numbered(c.name, n), blob: c.blob}));
        download(named);
        showOutcome("Downloaded " + namesOf(named) + " into your downloads folder" +
                    (n === 1 ? (ready ? ": " + replace : ": to use them, " + unwfg)
                     : " (numbered, as this visit downloaded those names before): to use them, drop " +
                       "\" (" + n + ")\"" + (ready ? "" : " and .wfg") + " from each name and " +
                       replace) + ".", summary, true);
      }
    } catch (e) {
      showOutcome(e.message === "cancelled" ? "Stopped: nothing was " + (into ? "written." : "downloaded.")
                  : e.message.startsWith("only in part") ? "Written " + e.message
                  : "Nothing was " + (into ? "written: " : "downloaded: ") + e.message);
    }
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

  // One zip of the copies, stored as they are (ZIP64 where it passes 4 GiB), streamed into a
  // blob of blobs of 8 MiB each, which the browser keeps on its disk where they are many: no
  // copy, nor the archive, is ever whole in the page's memory (a stream's own blob() may gather
  // it all in the page first), and the files given are read only now, a slice at a time.
  const kZipPart = 8 << 20;
  async function zipOf(copies, time) {
    const stopped = cancellable();
    const total = copies.reduce((sum, c) => sum + c.blob.size, 0);
    let done = 0;
    showStep("Zipping", 0, total);
    const counted = (blob) => blob.stream().pipeThrough(new TransformStream({
      transform(part, onward) {
        if (stopped()) throw new Error("cancelled");
        done += part.length;
        showStep("Zipping", done, total);
        onward.enqueue(part);
      },
    }));
    try {
      const zip = window.downloadZip(copies.map((c) => ({
        name: c.name, input: counted(c.blob), size: c.blob.size, lastModified: time,
      }))).body.getReader();
      const parts = [];
      let gathered = [], size = 0;
      for (;;) {
        const part = await zip.read();
        if (!part.done) {
          gathered.push(part.value);
          size += part.value.length;
        }
        if (part.done || size >= kZipPart) {
          parts.push(new Blob(gathered));
          gathered = [];
          size = 0;
        }
        if (part.done && stopped()) throw new Error("cancelled");  // pressed at the last part
        if (part.done) return new Blob(parts, {type: "application/zip"});
      }
    } catch (e) {
      throw stopped() ? new Error("cancelled") : e;
    } finally {
      job = null;
    }
  }

  // Ready to use into the folder given: a new folder in it, named `name` or, where that is
  // taken, numbered; on any failure or a Cancel it goes with what was written into it.
  async function writeIntoNew(folder, name, copies) {
    const taken = new Set();
    for await (const key of folder.keys()) taken.add(key);
    const free = numbered(name, freeNumber([name], taken));
    const made = await folder.getDirectoryHandle(free, {create: true});
    try {
      await writeInto(made, copies);
    } catch (e) {
      await folder.removeEntry(free, {recursive: true}).catch(() => {});
      throw e;
    }
    return free;
  }

  // Each copy goes through a writable, which replaces the file of its name only when closed;
  // all are closed once all are written whole, and every one is discarded on a failure or a
  // Cancel, with the names that the cut made for them.
  async function writeInto(folder, copies) {
    const writables = [], made = [], closed = [];
    const stopped = cancellable();
    try {
      let done = 0;
      const total = copies.reduce((sum, c) => sum + c.blob.size, 0);
      showStep("Writing", 0, total);
      for (const copy of copies) {
        let file;
        try {
          file = await folder.getFileHandle(copy.name);
        } catch (e) {
          file = await folder.getFileHandle(copy.name, {create: true});
          made.push(copy.name);
        }
        const writable = await file.createWritable();
        writables.push(writable);
        const reader = copy.blob.stream().getReader();
        for (;;) {
          if (stopped()) throw new Error("cancelled");
          const part = await reader.read();
          if (part.done) break;
          await writable.write(part.value);
          done += part.value.length;
          showStep("Writing", done, total);
        }
      }
      if (stopped()) throw new Error("cancelled");
      for (let i = 0; i < writables.length; ++i) {
        await writables[i].close();
        closed.push(copies[i].name);
      }
    } catch (e) {
      for (let i = closed.length; i < writables.length; ++i) await writables[i].abort().catch(() => {});
      // A copy that replaced an earlier one cannot be taken back: say which did.
      const gone = [];
      for (const name of made) {
        if (await folder.removeEntry(name).then(() => true, () => false)) gone.push(name);
      }
      const replaced = closed.filter((name) => !gone.includes(name));
      if (replaced.length) {
        throw new Error("only in part: " + replaced.join(", ") + " now hold the new copies, and " +
                        "the others are as they were (" + e.message + ")");
      }
      throw e;
    } finally {
      job = null;
    }
  }

  // One download each, under its own name; the links stay, should the browser hold one back.
  // The last cut's links go, and with them the blobs that the browser kept for them.
  function download(files) {
    const list = $("work-files");
    list.textContent = "";
    for (const url of links) URL.revokeObjectURL(url);
    links = [];
    const again = document.createElement("span");
    again.textContent = files.length > 1 ? "Should one be missing:" : "Should it be missing:";
    list.append(again);
    for (const file of files) {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(file.blob);
      links.push(link.href);
      link.download = file.name;
      link.textContent = file.name + " (" + grouped(file.blob.size) + " bytes)";
      list.append(link);
      downloaded.add(file.name);
      link.click();
    }
  }

  // ---- The ways in ---------------------------------------------------------------------------

  // The files directly in a folder, each {file, place}.
  async function filesOfFolder(handle) {
    const files = [];
    for await (const entry of handle.values()) {
      if (entry.kind === "file") files.push({file: await entry.getFile(), place: handle.name + "/" + entry.name});
    }
    return files;
  }
  const unplaced = (files) => files.map((file) => ({file: file, place: ""}));
  async function chooseFolder() {
    let handle;
    try {
      handle = await window.showDirectoryPicker({id: "tazmel-maps", mode: "readwrite"});
    } catch (e) {
      if (e.name !== "AbortError") problem(e.message);
      return;
    }
    take(handle.name, await filesOfFolder(handle), handle);
  }
  // A folder read through an input or a drop: its name, and the files directly in it.
  function takeRead(files) {
    const paths = files.map((file) => file.webkitRelativePath || file.name);
    const top = paths.length && paths[0].includes("/") ? paths[0].split("/")[0] : ".";
    take(top, files.filter((file, i) => paths[i].split("/").length <= 2)
                   .map((file) => ({file: file, place: file.webkitRelativePath})), null);
  }
  function entriesOf(entry) {
    return new Promise((resolve, reject) => {
      const reader = entry.createReader(), all = [];
      const more = () => reader.readEntries((some) => {
        if (some.length === 0) resolve(all);
        else {
          all.push(...some);
          more();
        }
      }, reject);
      more();
    });
  }
  const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
  async function dropped(items) {
    const list = Array.from(items);
    // Where the browser gives the dropped folder itself, the copies can be written into it.
    const handles = list.map((item) => item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null);
    const entries = list.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
    const files = list.map((item) => item.getAsFile());
    if (entries.length === 1 && entries[0] && entries[0].isDirectory) {
      const handle = handles[0] ? await handles[0] : null;
      if (handle && handle.kind === "directory") {
        const granted = await handle.requestPermission({mode: "readwrite"}).catch(() => "denied");
        take(handle.name, await filesOfFolder(handle), granted === "granted" ? handle : null);
        return;
      }
      const inside = (await entriesOf(entries[0])).filter((e) => e.isFile);
      const files = await Promise.all(inside.map(fileOf));
      take(entries[0].name, files.map((file, i) => ({file: file, place: inside[i].fullPath.slice(1)})),
           null);
      return;
    }
    // Files dropped from one place or several (a search's results): the browser tells no folder.
    const taken = [];
    files.forEach((file, i) => {
      if (file && !(entries[i] && entries[i].isDirectory)) taken.push({file: file, place: ""});
    });
    take(".", taken, null);
  }

  // ---- Start ---------------------------------------------------------------------------------

  // For the console and the browser test: gives the page a folder, as Choose folder does.
  window.tazmelTool = {
    takeFolder: async (handle) => take(handle.name, await filesOfFolder(handle), handle),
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
        const files = await filesOfFolder(handle).catch(() => null);
        if (!files) {
          problem("The folder '" + handle.name + "' is no longer where it was: choose it above.");
          return;
        }
        take(handle.name, files, handle);
      };
    });
  }
  $("drop-area").addEventListener("click", () => (canPick ? chooseFolder() : $("read-folder").click()));
  $("choose-files").addEventListener("change", (e) => take(".", unplaced(Array.from(e.target.files)), null));
  $("read-folder").addEventListener("change", (e) => takeRead(Array.from(e.target.files)));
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
    dropped(e.dataTransfer.items);
  });
})();
