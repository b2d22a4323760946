// What the page keeps in the browser's own storage for the next visit: plain values under names
// of its own. Where the browser keeps nothing (storage turned off, or full), the page goes on
// without: a remembered choice is a convenience, never a condition.
"use strict";
const tazmelStored = (function () {
  const kPrefix = "tazmel.";
  // The rectangles of this many sets at most, the least recently used going first.
  const kSets = 20;

  // `store` names the browser's storage: "localStorage", kept for the next visit, or
  // "sessionStorage", kept for this tab, reloads and all.
  function readFrom(store, name) {
    try {
      const text = window[store].getItem(kPrefix + name);
      return text === null ? null : JSON.parse(text);
    } catch (e) {
      return null;
    }
  }
  function writeTo(store, name, value) {
    try {
      if (value === null) window[store].removeItem(kPrefix + name);
      else window[store].setItem(kPrefix + name, JSON.stringify(value));
    } catch (e) {
      // kept nowhere: the next visit starts afresh
    }
  }
  const read = (name) => readFrom("localStorage", name);
  const write = (name, value) => writeTo("localStorage", name, value);

  // The sets kept, each {key, rectangles, keepOnly}: what another page or an edit by hand left
  // there that is no such entry is passed over.
  function sets() {
    const kept = read("sets");
    return Array.isArray(kept) ? kept.filter((s) => s !== null && typeof s === "object") : [];
  }

  // A set is known by its map and its files' names and sizes: the same files, given again.
  const setKey = (mapid, files) =>
      JSON.stringify([mapid].concat(files.map((f) => [f.file.name, f.file.size])));

  // The rectangles and mode last drawn on a set, or null.
  function setState(mapid, files) {
    const found = sets().find((s) => s.key === setKey(mapid, files));
    if (!found || !Array.isArray(found.rectangles)) return null;
    // What another page or an edit by hand left there counts only if it is rectangles.
    const rectangles = found.rectangles.filter(
        (r) => Array.isArray(r) && r.length === 4 && r.every(Number.isSafeInteger));
    return rectangles.length ? {rectangles: rectangles, keepOnly: found.keepOnly === true} : null;
  }
  // Keeps `state` ({rectangles, keepOnly}) for a set; a set without rectangles is forgotten.
  function keepSetState(mapid, files, state) {
    const key = setKey(mapid, files);
    const others = sets().filter((s) => s.key !== key);
    if (state.rectangles.length) {
      others.unshift({key: key, rectangles: state.rectangles, keepOnly: state.keepOnly});
    }
    write("sets", others.slice(0, kSets));
  }

  // The folder last chosen, where the browser can keep a folder's handle (in its database, as
  // only that keeps one): the page may ask for it again, and the browser asks the user.
  function database() {
    return new Promise((resolve, reject) => {
      const opening = window.indexedDB.open("tazmel", 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore("folders");
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = () => reject(opening.error);
    });
  }
  async function folder() {
    try {
      const db = await database();
      const handle = await new Promise((resolve, reject) => {
        const getting = db.transaction("folders").objectStore("folders").get("last");
        getting.onsuccess = () => resolve(getting.result || null);
        getting.onerror = () => reject(getting.error);
      });
      db.close();
      return handle && handle.kind === "directory" ? handle : null;
    } catch (e) {
      return null;
    }
  }
  async function keepFolder(handle) {
    try {
      const db = await database();
      await new Promise((resolve, reject) => {
        const putting = db.transaction("folders", "readwrite").objectStore("folders").put(handle, "last");
        putting.onsuccess = resolve;
        putting.onerror = () => reject(putting.error);
      });
      db.close();
    } catch (e) {
      // kept nowhere: the user chooses it again
    }
  }

  return {read: read, write: write, readSession: (name) => readFrom("sessionStorage", name),
          writeSession: (name, value) => writeTo("sessionStorage", name, value), setState: setState, keepSetState: keepSetState, folder: folder,
          keepFolder: keepFolder};
})();
if (typeof module !== "undefined") module.exports = tazmelStored;
