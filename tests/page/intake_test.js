// The page's sorting of the files a user gives it into maps, under Node's test runner: what it
// opens, what it asks, and what it refuses before reading a byte.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
// The facts that the build makes from the C++, as the page has them before its scripts.
require("node:vm").runInThisContext(
    require("node:fs").readFileSync(process.env.TAZMEL_PAGE_FACTS, "utf8"));
const {sortGiven} = require("../../src/picture/page/intake.js");

const kPrefixes = ["mapdifl", "mapdif", "stadifl", "stadifi", "stadif"];
// Stands for a browser's File: only its name and size are looked at.
const given = (name, place = "", size = 100) => ({file: {name: name, size: size}, place: place});
const mapFiles = (mapid, spell = (n) => n) => kPrefixes.map((p) => given(spell(p + mapid + ".dif")));

test("the maps that given files hold", async (t) => {
  const cases = [
    {what: "one map's five files", files: mapFiles("2"), maps: ["2"], unused: 0},
    {what: "names in upper case", files: mapFiles("2", (n) => n.toUpperCase()), maps: ["2"], unused: 0},
    {what: "names in mixed case", files: mapFiles("1", (n) => n[0].toUpperCase() + n.slice(1)),
     maps: ["1"], unused: 0},
    {what: "a stray file of another map beside a complete one",
     files: mapFiles("2").concat([given("mapdif3.dif")]), maps: ["2"], unused: 1},
    {what: "two complete maps, in rising order",
     files: mapFiles("3").concat(mapFiles("0")), maps: ["0", "3"], unused: 0},
    {what: "a map id as the tool takes it, leading zero and all",
     files: mapFiles("02"), maps: ["02"], unused: 0},
    {what: "files of no map beside a map", files: mapFiles("1").concat([given("notes.txt"),
     given("mapdif4.dif"), given("mapdif2.dif.wfg"), given("xmapdif2.dif")]), maps: ["1"], unused: 4},
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const sorted = sortGiven(c.files);
      assert.strictEqual(sorted.problem, null);
      assert.deepStrictEqual(sorted.maps.map((m) => m.mapid), c.maps);
      assert.strictEqual(sorted.unused.length, c.unused);
      for (const m of sorted.maps) {
        assert.deepStrictEqual(m.files.map((f) => f.canonical), kPrefixes.map((p) => p + m.mapid + ".dif"),
                               "each map holds its five files, in the order of their roles");
      }
    });
  }
});

test("a map's files keep the names they were given", () => {
  const sorted = sortGiven(mapFiles("2", (n) => n.toUpperCase()));
  assert.deepStrictEqual(sorted.maps[0].files.map((f) => [f.canonical, f.file.name]),
                         kPrefixes.map((p) => [p + "2.dif", (p + "2.dif").toUpperCase()]));
});

test("files refused before any is read", async (t) => {
  const cases = [
    {what: "a second file of one name, from another folder",
     files: mapFiles("2").concat([given("mapdif2.dif", "other/mapdif2.dif", 5000)]),
     says: ["mapdif2.dif", "'other/mapdif2.dif', 5,000 bytes", "100 bytes"]},
    {what: "a second file of one name in another case",
     files: mapFiles("2").concat([given("MAPDIF2.DIF", "", 7)]),
     says: ["named mapdif2.dif", "MAPDIF2.DIF, 7 bytes"]},
    {what: "a second file of one name in a map that is not complete",
     files: mapFiles("2").concat([given("stadif3.dif"), given("StaDif3.dif")]),
     says: ["named stadif3.dif"]},
    {what: "only one file of a map", files: [given("mapdif3.dif")],
     says: ["map 3: only mapdif3.dif of its five files"]},
    {what: "a map lacking one file", files: mapFiles("2").slice(0, 4),
     says: ["map 2: stadif2.dif is missing"]},
    {what: "a map lacking two files", files: mapFiles("1").slice(1, 4),
     says: ["map 1: mapdifl1.dif and stadif1.dif are missing"]},
    {what: "no patch file at all", files: [given("readme.txt")],
     says: ["No patch files of a map"]},
    {what: "nothing given", files: [], says: ["No patch files of a map"]},
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const sorted = sortGiven(c.files);
      assert.ok(sorted.problem, "refused");
      for (const words of c.says) assert.ok(sorted.problem.includes(words), sorted.problem);
      assert.deepStrictEqual(sorted.maps, []);
    });
  }
});
