// The page that cuts in the browser: it takes a map's files from the user, runs the tool on them
// in a worker (the same build as `node tazmel.js`), shows the map page for them, and on Cut
// writes the copies into the folder given, where the browser lets a page write one, or
// downloads them. Every run is a command of the tool's own, with its words, status and files.
"use strict";
(function () {
  const page = window.tazmelMapPage;
  if (!page) return;  // a page that a run wrote, with its data: nothing to give it
  const $ = (id) => document.getElementById(id);
  const kNames = ["mapdifl", "mapdif", "stadifl", "stadifi", "stadif"];
  const kCopySuffix = ".wfg";
  const kPicture = "/tazmel-map-page.html";
  const workerUrl = URL.createObjectURL(
      new Blob([$("tazmel-worker").textContent], {type: "text/javascript"}));

  // What the user gave: the folder's name as the commands show it, its files by name, and where
  // the browser lets the page write, the folder itself.
  let given = null;  // {folder, files: Map, handle}
  let map = null;    // {mapid, cutWords}
  let job = null;    // the run going on: {worker, reject}

  const grouped = (n) => n.toLocaleString("en-US");
  const mebibytes = (n) => (n / 1048576).toFixed(n < 10485760 ? 1 : 0) + " MiB";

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
    const files = Array.from(given.files.values());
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
    show($("work-result"), false);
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
  function showOutcome(text, result) {
    show($("work"), true);
    show($("work-progress"), false);
    show($("work-cancel"), false);
    $("work-text").textContent = text;
    $("work-result").textContent = result || "";
    show($("work-result"), !!result);
  }

  // ---- Taking the files ----------------------------------------------------------------------

  // The map ids that the names of `files` name, as the tool takes them: decimal digits, 0 to 3.
  function mapIds(names) {
    const ids = new Set();
    for (const name of names) {
      for (const prefix of kNames) {
        if (!name.startsWith(prefix) || !name.endsWith(".dif")) continue;
        const id = name.slice(prefix.length, -4);
        if (/^[0-9]+$/.test(id) && Number(id) <= 3) ids.add(id);
      }
    }
    return Array.from(ids).sort();
  }

  // Takes the files of a folder or a choice of files: asks which map where they hold several.
  // Files given while others are being read take their place.
  function take(folder, files, handle) {
    problem("");
    if (job) {
      job.worker.terminate();
      const reject = job.reject;
      job = null;
      reject(new Error("superseded"));
    }
    const byName = new Map();
    for (const file of files) byName.set(file.name, file);
    const ids = mapIds(byName.keys());
    if (ids.length === 0) {
      problem("No patch files of a map among the files given: their names are mapdifl0.dif to " +
              "mapdifl3.dif, and so on for mapdif, stadifl, stadifi and stadif.");
      return;
    }
    const open = (mapid) => {
      const files = new Map();
      for (const prefix of kNames) {
        const name = prefix + mapid + ".dif";
        if (byName.has(name)) files.set(name, byName.get(name));
      }
      given = {folder: folder, files: files, handle: handle};
      readMap(mapid);
    };
    if (ids.length === 1) {
      open(ids[0]);
      return;
    }
    const choice = $("map-choice");
    choice.textContent = "";
    for (const id of ids) choice.append(new Option("map " + id, id));
    show($("which-map"), true);
    $("open-map").onclick = () => {
      show($("which-map"), false);
      open(choice.value);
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
    const filled = new DOMParser().parseFromString(html, "text/html").getElementById("map-data");
    const data = JSON.parse(filled.textContent);
    // The commands name the folder as the user knows it.
    data.directory = given.folder;
    show($("work"), false);
    show($("give"), false);
    show($("layout"), true);
    show($("fold"), true);
    show($("tool-bar"), true);
    map = Object.assign({mapid: mapid}, page.show(data));
    document.addEventListener("tazmel-cut-changed", () => { $("cut").disabled = !map.cutWords(); });
    $("cut").disabled = !map.cutWords();
    $("cut").title = given.handle
        ? "Writes the copies into the folder '" + given.folder + "', each with .wfg appended"
        : "Downloads the copies, each named like its file with .wfg appended";
    const note = result.err.trim();
    if (note) showOutcome(note);
  }

  // ---- Cutting -------------------------------------------------------------------------------

  async function cut() {
    const words = map.cutWords();
    if (!words || job) return;
    $("cut").disabled = true;
    const copies = Array.from(given.files.keys(), (name) => name + kCopySuffix);
    const at = (name) => (given.folder === "." ? "/" : "/" + given.folder + "/") + name;
    let result;
    try {
      result = await run(words.options.concat(["--", given.folder, map.mapid], words.corners),
                         copies.map(at), "Selecting the entries");
    } catch (e) {
      showOutcome(e.message === "cancelled" ? "Stopped: no copy was written." : String(e.message));
      $("cut").disabled = false;
      return;
    }
    if (result.status !== 0) {
      showOutcome("Nothing was written.", result.err.trim());
      $("cut").disabled = false;
      return;
    }
    const written = copies.filter((name) => result.files[at(name)])
                          .map((name) => ({name: name, blob: result.files[at(name)]}));
    try {
      if (given.handle) {
        await writeInto(given.handle, written);
        showOutcome("Written into '" + given.folder + "': " + written.map((c) => c.name).join(", "),
                    result.out.trim());
      } else {
        download(written);
        showOutcome("Downloaded:", result.out.trim());
      }
    } catch (e) {
      showOutcome(e.message === "cancelled" ? "Stopped: no copy was written."
                  : e.message.startsWith("only in part") ? "Written " + e.message
                  : "Nothing was written: " + e.message);
    }
    $("cut").disabled = false;
  }

  // Each copy goes through a writable, which replaces the file of its name only when closed;
  // all are closed once all are written whole, and every one is discarded on a failure or a
  // Cancel, with the names that the cut made for them.
  async function writeInto(folder, copies) {
    const writables = [], made = [], closed = [];
    let cancelled = false;
    job = {worker: {terminate: () => { cancelled = true; }}, reject: () => {}};
    show($("work"), true);
    show($("work-cancel"), true);
    try {
      let done = 0;
      const total = copies.reduce((sum, c) => sum + c.blob.size, 0);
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
          if (cancelled) throw new Error("cancelled");
          const part = await reader.read();
          if (part.done) break;
          await writable.write(part.value);
          done += part.value.length;
          $("work-progress").max = Math.max(total, 1);
          $("work-progress").value = done;
          $("work-text").textContent = "Writing: " + mebibytes(done) + " of " + mebibytes(total);
        }
      }
      if (cancelled) throw new Error("cancelled");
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
  function download(copies) {
    const list = $("work-files");
    list.textContent = "";
    for (const copy of copies) {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(copy.blob);
      link.download = copy.name;
      link.textContent = copy.name + " (" + grouped(copy.blob.size) + " bytes)";
      list.append(link);
      link.click();
    }
  }

  // ---- The ways in ---------------------------------------------------------------------------

  async function filesOfFolder(handle) {
    const files = [];
    for await (const entry of handle.values()) {
      if (entry.kind === "file") files.push(await entry.getFile());
    }
    return files;
  }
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
    take(top, files.filter((file, i) => paths[i].split("/").length <= 2), null);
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
      const inside = await entriesOf(entries[0]);
      take(entries[0].name, await Promise.all(inside.filter((e) => e.isFile).map(fileOf)), null);
      return;
    }
    take(".", files.filter((file) => file), null);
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
  const canPick = typeof window.showDirectoryPicker === "function";
  show($("choose-folder"), canPick);
  $("give-how").textContent = canPick
      ? "Choose folder lets the page write the copies into that folder; the files or a folder " +
        "read another way, or dropped on this page, give copies to download."
      : "Or drop the files or their folder on this page. This browser lets a page write into no " +
        "folder: the copies download, one file each.";
  $("choose-folder").addEventListener("click", chooseFolder);
  $("choose-files").addEventListener("change", (e) => take(".", Array.from(e.target.files), null));
  $("read-folder").addEventListener("change", (e) => takeRead(Array.from(e.target.files)));
  $("work-cancel").addEventListener("click", cancel);
  $("cut").addEventListener("click", cut);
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
