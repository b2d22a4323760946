// The result of a cut and where it goes: the copies zipped, downloaded, or written into a folder
// that the browser lets the page write, and the names they go under, which never meet a name
// that this visit downloaded before.
"use strict";
// `ui`: showStep(what, done, total), the bar of a step; cancellable(), which starts a step that
// Cancel stops and gives the function that says whether it did; finished(), when that step ends.
function tazmelCopiesOut(ui) {
  // The names downloaded in this tab, kept across the reload that "Other files" makes: a later
  // download of one of them gets another, as the browser would number it its own way.
  const kDownloaded = "downloaded";
  const earlier = tazmelStored.readSession(kDownloaded);
  const downloaded = new Set(Array.isArray(earlier) ? earlier.filter((n) => typeof n === "string") : []);
  let links = [];                // the object URLs of the last downloads' links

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


  // One zip of the copies, stored as they are (ZIP64 where it passes 4 GiB), streamed into a
  // blob of blobs of 8 MiB each, which the browser keeps on its disk where they are many: no
  // copy, nor the archive, is ever whole in the page's memory (a stream's own blob() may gather
  // it all in the page first), and the files given are read only now, a slice at a time.
  const kZipPart = 8 << 20;
  async function zipOf(copies, time) {
    const stopped = ui.cancellable();
    const total = copies.reduce((sum, c) => sum + c.blob.size, 0);
    let done = 0;
    ui.showStep("Zipping", 0, total);
    const counted = (blob) => blob.stream().pipeThrough(new TransformStream({
      transform(part, onward) {
        if (stopped()) throw new Error("cancelled");
        done += part.length;
        ui.showStep("Zipping", done, total);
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
      ui.finished();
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
    const stopped = ui.cancellable();
    try {
      let done = 0;
      const total = copies.reduce((sum, c) => sum + c.blob.size, 0);
      ui.showStep("Writing", 0, total);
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
          ui.showStep("Writing", done, total);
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
      ui.finished();
    }
  }

  // One download each, under its own name; the links stay, should the browser hold one back.
  // The last cut's links go, and with them the blobs that the browser kept for them.
  function download(files) {
    const list = document.getElementById("work-files");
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
      link.textContent = file.name + " (" + tazmelMapCommon.grouped(file.blob.size) + " bytes)";
      list.append(link);
      downloaded.add(file.name);
      tazmelStored.writeSession(kDownloaded, Array.from(downloaded));
      link.click();
    }
  }


  return {stamp: stamp, numbered: numbered, freeNumber: freeNumber, listed: listed,
          downloaded: downloaded, zipOf: zipOf, writeIntoNew: writeIntoNew, writeInto: writeInto,
          download: download};
}
