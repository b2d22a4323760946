// The map page's data under Node's test runner: the counts it unpacks, and the cover sums it
// keeps up to date change by change, against the same sums counted afresh.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const mapData = require("../../src/picture/page/map/data.js");

// Packs counts as the tool does: a LEB128 item a block, twice its count, or twice a run's length
// plus one, followed by the run's count.
function pack(items) {
  const bytes = [];
  const leb = (value) => {
    do {
      bytes.push((value % 128) + (value >= 128 ? 128 : 0));
      value = Math.floor(value / 128);
    } while (value > 0);
  };
  for (const item of items) {
    if (item.run === undefined) {
      leb(2 * item);
    } else {
      leb(2 * item.run + 1);
      leb(item.count);
    }
  }
  return Buffer.from(bytes).toString("base64");
}
const dataOf = (columns, rows, map, sta) => ({columns, rows, cellsPerBlock: 8, mapEntries: map,
                                               staEntries: sta});

test("the counts unpacked", async (t) => {
  const cases = [
    {what: "one item a block", items: [0, 3, 1, 0, 7, 2], counts: [0, 3, 1, 0, 7, 2]},
    {what: "runs among single blocks", items: [5, {run: 3, count: 0}, 9, {run: 1, count: 4}],
     counts: [5, 0, 0, 0, 9, 4]},
    {what: "counts of more than one byte", items: [64, 300, {run: 2, count: 16384}, 0, 1],
     counts: [64, 300, 16384, 16384, 0, 1]},
    {what: "a run of more blocks than a byte counts", items: [{run: 6, count: 70000}],
     counts: [70000, 70000, 70000, 70000, 70000, 70000]},
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const map = mapData(dataOf(2, 3, pack(c.items), pack([{run: 6, count: 0}])));
      assert.deepStrictEqual(Array.from(map.mapCounts), c.counts);
      assert.strictEqual(map.totalMap, c.counts.reduce((a, b) => a + b, 0));
    });
  }
  for (const blocks of [5, 7]) {
    await t.test(blocks + " blocks packed for a map of 6", () => {
      const packed = pack([{run: blocks, count: 1}]);
      assert.throws(() => mapData(dataOf(2, 3, packed, pack([{run: 6, count: 0}]))),
                    new RegExp("hold " + blocks + " blocks, expected 6"));
    });
  }
});

// A map whose blocks hold counts of every kind (none, map only, sta only, both), and a sequence
// of changes to its rectangles: each added, moved, grown, shrunk, put off the map and back, or
// taken away. After every change the sums kept must be those counted afresh.
test("the cover sums, change by change", () => {
  const columns = 9, rows = 7, cells = 8;
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const mapCounts = [], staCounts = [];
  for (let b = 0; b < columns * rows; ++b) {
    mapCounts.push(random(3) === 0 ? 0 : random(200));
    staCounts.push(random(2) === 0 ? 0 : random(90));
  }
  const map = mapData(dataOf(columns, rows, pack(mapCounts), pack(staCounts)));
  const rectangle = () => {
    const x = random(columns * cells), y = random(rows * cells);
    // Corners either way round, and now and then one off the map.
    return {x1: x, y1: y, x2: random(10) === 0 ? columns * cells + 3 : random(columns * cells),
            y2: random(rows * cells), own: false};
  };
  // Counted afresh, block by block.
  const expected = (rectangles) => {
    const cover = new Array(columns * rows).fill(0);
    for (const r of rectangles.filter(map.onMap)) {
      const b = map.blocksOf(r);
      for (let c = b.c0; c <= b.c1; ++c) for (let w = b.r0; w <= b.r1; ++w) ++cover[c * rows + w];
    }
    const union = {blocks: 0, held: 0, map: 0, sta: 0};
    cover.forEach((n, block) => {
      if (n === 0) return;
      union.blocks += 1;
      union.map += mapCounts[block];
      union.sta += staCounts[block];
      if (mapCounts[block] + staCounts[block] > 0) union.held += 1;
    });
    return {cover, union};
  };

  let rectangles = [];
  for (let step = 0; step < 400; ++step) {
    const next = rectangles.slice();
    const i = random(Math.max(next.length, 1));
    const kind = next.length === 0 ? 0 : random(4);
    if (kind === 0) next.push(rectangle());
    else if (kind === 1) next.splice(i, 1);
    else if (kind === 2) next[i] = rectangle();
    else next[i] = Object.assign({}, next[i], {x2: next[i].x1, y1: random(rows * cells)});
    for (let k = 0; k < Math.max(rectangles.length, next.length); ++k) {
      if (!map.sameRectangle(rectangles[k], next[k])) map.coverChange(rectangles[k], next[k]);
    }
    rectangles = next;
    const want = expected(rectangles);
    assert.deepStrictEqual(Array.from(map.cover), want.cover, "the cover after step " + step);
    assert.deepStrictEqual(map.union, want.union, "the sums after step " + step);
  }

  // The same rectangles all at once, on a map of its own, as the page starts with a run's.
  const fresh = mapData(dataOf(columns, rows, pack(mapCounts), pack(staCounts)));
  fresh.coverAll(rectangles);
  const want = expected(rectangles);
  assert.deepStrictEqual(Array.from(fresh.cover), want.cover);
  assert.deepStrictEqual(fresh.union, want.union);
  for (const r of rectangles.filter(map.onMap)) {
    const alone = expected([r]).union;
    assert.deepStrictEqual(map.countsOf(r), alone, "one rectangle's own counts");
  }
});
