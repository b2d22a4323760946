// What the page keeps for the next visit, under Node with the browser's storage stood in for:
// whatever another page or a hand left under its names, the page goes on.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

function storage(entries) {
  const held = new Map(Object.entries(entries));
  return {
    getItem: (k) => (held.has(k) ? held.get(k) : null),
    setItem: (k, v) => held.set(k, String(v)),
    removeItem: (k) => held.delete(k),
    held: held,
  };
}
global.window = {};
const stored = require("../../src/picture/page/stored.js");
const files = [{file: {name: "MAPDIF2.DIF", size: 196}}, {file: {name: "mapdifl2.dif", size: 4}}];

test("the rectangles of a set, kept and found again, whatever else the storage holds", async (t) => {
  const cases = [
    {what: "nothing kept", sets: undefined},
    {what: "no list", sets: '{"key": 1}'},
    {what: "not JSON", sets: "[{"},
    {what: "entries that are no sets", sets: '[null, 1, "x", [], {"key": 5}]'},
    {what: "a set whose rectangles are no rectangles",
     sets: JSON.stringify([{key: JSON.stringify(["2", ["MAPDIF2.DIF", 196], ["mapdifl2.dif", 4]]),
                            rectangles: [null, [1, 2, 3], ["a", 1, 2, 3]], keepOnly: true}])},
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      window.localStorage = storage(c.sets === undefined ? {} : {"tazmel.sets": c.sets});
      assert.strictEqual(stored.setState("2", files), null);
      stored.keepSetState("2", files, {rectangles: [[0, 0, 15, 15]], keepOnly: true});
      assert.deepStrictEqual(stored.setState("2", files), {rectangles: [[0, 0, 15, 15]], keepOnly: true});
      assert.strictEqual(stored.setState("3", files), null, "another map of the same files");
      assert.strictEqual(stored.setState("2", [files[0]]), null, "other files");
      stored.keepSetState("2", files, {rectangles: [], keepOnly: false});
      assert.strictEqual(stored.setState("2", files), null, "a set left without rectangles is forgotten");
    });
  }
});

test("a set is known by its files' sizes too", () => {
  window.localStorage = storage({});
  stored.keepSetState("2", files, {rectangles: [[0, 0, 7, 7]], keepOnly: false});
  const grown = [{file: {name: "MAPDIF2.DIF", size: 392}}, files[1]];
  assert.strictEqual(stored.setState("2", grown), null);
});

test("only the last sets are kept", () => {
  window.localStorage = storage({});
  for (let i = 0; i < 25; ++i) {
    stored.keepSetState("2", [{file: {name: "mapdif2.dif", size: i}}], {rectangles: [[i, 0, i, 0]], keepOnly: false});
  }
  assert.strictEqual(stored.setState("2", [{file: {name: "mapdif2.dif", size: 4}}]), null, "the oldest, gone");
  assert.deepStrictEqual(stored.setState("2", [{file: {name: "mapdif2.dif", size: 24}}]).rectangles, [[24, 0, 24, 0]]);
});

test("storage that refuses every call leaves the page working, remembering nothing", () => {
  const refusing = () => { throw new Error("denied"); };
  window.localStorage = {getItem: refusing, setItem: refusing, removeItem: refusing};
  stored.keepSetState("2", files, {rectangles: [[0, 0, 1, 1]], keepOnly: false});
  assert.strictEqual(stored.setState("2", files), null);
  assert.strictEqual(stored.read("mode"), null);
});
