// The ways a map's files reach the page: a folder chosen or dropped, files chosen or dropped, a
// folder read through an input. Each gives the same: {folder, files, handle}, the folder's name
// as the commands show it ("." for files that came without one), the files directly in it, each
// {file, place} with where the browser says it came from, and the folder itself where the page
// may write into it.
"use strict";
const tazmelWaysIn = (function () {
  async function filesOfFolder(handle) {
    const files = [];
    for await (const entry of handle.values()) {
      if (entry.kind === "file") files.push({file: await entry.getFile(), place: handle.name + "/" + entry.name});
    }
    return files;
  }
  async function ofFolder(handle, writable) {
    return {folder: handle.name, files: await filesOfFolder(handle), handle: writable ? handle : null};
  }

  // The browser's folder picker, asking to write there too; null where the user closed it.
  async function chooseFolder() {
    let handle;
    try {
      handle = await window.showDirectoryPicker({id: "tazmel-maps", mode: "readwrite"});
    } catch (e) {
      if (e.name === "AbortError") return null;
      throw e;
    }
    return ofFolder(handle, true);
  }

  const chosenFiles = (files) => ({folder: ".", files: files.map((file) => ({file: file, place: ""})),
                                   handle: null});

  // A folder read through an input: its name, and the files directly in it.
  function readFolder(files) {
    const paths = files.map((file) => file.webkitRelativePath || file.name);
    const top = paths.length && paths[0].includes("/") ? paths[0].split("/")[0] : ".";
    return {folder: top, handle: null,
            files: files.filter((file, i) => paths[i].split("/").length <= 2)
                        .map((file) => ({file: file, place: file.webkitRelativePath}))};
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
        return ofFolder(handle, granted === "granted");
      }
      const inside = (await entriesOf(entries[0])).filter((e) => e.isFile);
      const found = await Promise.all(inside.map(fileOf));
      return {folder: entries[0].name, handle: null,
              files: found.map((file, i) => ({file: file, place: inside[i].fullPath.slice(1)}))};
    }
    // Files dropped from one place or several (a search's results): the browser tells no folder.
    const taken = [];
    files.forEach((file, i) => {
      if (file && !(entries[i] && entries[i].isDirectory)) taken.push({file: file, place: ""});
    });
    return {folder: ".", files: taken, handle: null};
  }

  return {filesOfFolder: filesOfFolder, ofFolder: ofFolder, chooseFolder: chooseFolder,
          chosenFiles: chosenFiles, readFolder: readFolder, dropped: dropped};
})();
