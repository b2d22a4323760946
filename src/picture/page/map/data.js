// The map's data: entries per block, unpacked, sums over any rectangle of blocks, and how many
// rectangles cover each block, with what the blocks covered at all hold.
"use strict";
const tazmelMapData = (function () {
  // The map of `data`, as the page was given it.
  function mapData(data) {
    const C = data.columns, R = data.rows, N = C * R, cells = data.cellsPerBlock;
    const widthCells = C * cells, heightCells = R * cells;

    // Entries per block, unpacked: see packBlockCounts in src/map_page.h.
    function unpackCounts(text) {
      const binary = atob(text);
      const counts = new Float64Array(N);
      let at = 0, block = 0;
      const next = () => {
        let value = 0, scale = 1, byte;
        do {
          byte = binary.charCodeAt(at++);
          value += (byte & 0x7f) * scale;
          scale *= 128;
        } while (byte & 0x80);
        return value;
      };
      while (at < binary.length) {
        const item = next();
        if (item % 2 === 0) {
          counts[block++] = item / 2;
        } else {
          const run = (item - 1) / 2, count = next();
          counts.fill(count, block, block + run);
          block += run;
        }
      }
      if (block !== N) throw new Error("the map data hold " + block + " blocks, expected " + N);
      return counts;
    }
    const mapCounts = unpackCounts(data.mapEntries);
    const staCounts = unpackCounts(data.staEntries);
    const bothCounts = new Float64Array(N);
    for (let b = 0; b < N; ++b) bothCounts[b] = mapCounts[b] + staCounts[b];

    // Sums over any rectangle of blocks in constant time: prefix[c * (R + 1) + r] adds up the
    // blocks of columns below c and rows below r.
    function prefixSums(valueOf) {
      const P = new Float64Array((C + 1) * (R + 1));
      for (let c = 0; c < C; ++c) {
        let column = 0;
        for (let r = 0; r < R; ++r) {
          column += valueOf(c * R + r);
          P[(c + 1) * (R + 1) + r + 1] = P[c * (R + 1) + r + 1] + column;
        }
      }
      return P;
    }
    const mapPrefix = prefixSums((b) => mapCounts[b]);
    const staPrefix = prefixSums((b) => staCounts[b]);
    const heldPrefix = prefixSums((b) => (bothCounts[b] > 0 ? 1 : 0));
    function sumOver(P, b) {
      const W = R + 1;
      return P[(b.c1 + 1) * W + b.r1 + 1] - P[b.c0 * W + b.r1 + 1] - P[(b.c1 + 1) * W + b.r0] +
             P[b.c0 * W + b.r0];
    }
    const everything = {c0: 0, c1: C - 1, r0: 0, r1: R - 1};
    const totalMap = sumOver(mapPrefix, everything), totalSta = sumOver(staPrefix, everything);
    const heldBlocks = sumOver(heldPrefix, everything);

    // ---- Rectangles ---------------------------------------------------------------------------

    const onMap = (r) => [r.x1, r.x2].every((x) => Number.isInteger(x) && x >= 0 && x < widthCells) &&
                         [r.y1, r.y2].every((y) => Number.isInteger(y) && y >= 0 && y < heightCells);
    const blocksOf = (r) => ({
      c0: Math.floor(Math.min(r.x1, r.x2) / cells), c1: Math.floor(Math.max(r.x1, r.x2) / cells),
      r0: Math.floor(Math.min(r.y1, r.y2) / cells), r1: Math.floor(Math.max(r.y1, r.y2) / cells),
    });
    const sameRectangle = (a, b) => a === b || (a !== undefined && b !== undefined && a.x1 === b.x1 &&
        a.y1 === b.y1 && a.x2 === b.x2 && a.y2 === b.y2 && a.own === b.own);
    function countsOf(r) {
      const b = blocksOf(r);
      return {blocks: (b.c1 - b.c0 + 1) * (b.r1 - b.r0 + 1), held: sumOver(heldPrefix, b),
              map: sumOver(mapPrefix, b), sta: sumOver(staPrefix, b)};
    }

    // How many valid rectangles cover each block, and what the blocks covered at all hold: kept
    // up to date by the blocks of the rectangles that change, so that typing a corner on the
    // largest map recounts one rectangle's blocks rather than the map's.
    const cover = new Int32Array(N);
    const union = {blocks: 0, held: 0, map: 0, sta: 0};
    function countBlock(block, sign) {
      union.blocks += sign;
      union.map += sign * mapCounts[block];
      union.sta += sign * staCounts[block];
      if (bothCounts[block] > 0) union.held += sign;
    }
    // The blocks whose cover changed since the map was last painted: only their pixels are
    // painted again while the view stays as it was.
    const dirty = {c0: Infinity, c1: -Infinity, r0: Infinity, r1: -Infinity};
    function coverRows(c, r0, r1, sign) {
      if (r1 < r0) return;
      dirty.c0 = Math.min(dirty.c0, c);
      dirty.c1 = Math.max(dirty.c1, c);
      dirty.r0 = Math.min(dirty.r0, r0);
      dirty.r1 = Math.max(dirty.r1, r1);
      const first = c * R + r0, end = c * R + r1;
      let crossed = 0;  // blocks now covered for the first time, or no longer covered
      for (let block = first; block <= end; ++block) {
        const before = cover[block];
        cover[block] = before + sign;
        if (before === 0 || before + sign === 0) ++crossed;
      }
      if (crossed === end - first + 1) {
        // The whole run of blocks came or went: its sums at once.
        const b = {c0: c, c1: c, r0, r1};
        union.blocks += sign * crossed;
        union.map += sign * sumOver(mapPrefix, b);
        union.sta += sign * sumOver(staPrefix, b);
        union.held += sign * sumOver(heldPrefix, b);
        return;
      }
      for (let block = first; block <= end; ++block) {
        const now = cover[block];
        if (now === 0 || now - sign === 0) countBlock(block, sign);
      }
    }
    // One rectangle taken away (sign -1) where the other is not, column by column.
    function coverBeyond(a, b, sign) {
      for (let c = a.c0; c <= a.c1; ++c) {
        if (b === null || c < b.c0 || c > b.c1) {
          coverRows(c, a.r0, a.r1, sign);
        } else {
          coverRows(c, a.r0, Math.min(a.r1, b.r0 - 1), sign);
          coverRows(c, Math.max(a.r0, b.r1 + 1), a.r1, sign);
        }
      }
    }
    // A rectangle changed from `before` to `after` (either may be missing or off the map): only
    // the blocks that one covers and the other does not are recounted.
    function coverChange(before, after) {
      const a = before !== undefined && onMap(before) ? blocksOf(before) : null;
      const b = after !== undefined && onMap(after) ? blocksOf(after) : null;
      if (a !== null) coverBeyond(a, b, -1);
      if (b !== null) coverBeyond(b, a, 1);
    }
    // All at once, for the run's rectangles: a regions file may give a million.
    function coverAll(rectangles) {
      const W = R + 1, D = new Int32Array((C + 1) * W);
      for (const r of rectangles) {
        if (!onMap(r)) continue;
        const b = blocksOf(r);
        D[b.c0 * W + b.r0] += 1;
        D[(b.c1 + 1) * W + b.r0] -= 1;
        D[b.c0 * W + b.r1 + 1] -= 1;
        D[(b.c1 + 1) * W + b.r1 + 1] += 1;
      }
      const running = new Int32Array(R + 1);
      for (let c = 0; c < C; ++c) {
        let across = 0;
        for (let r = 0; r < R; ++r) {
          running[r] += D[c * W + r];
          across += running[r];
          cover[c * R + r] = across;
          if (across > 0) countBlock(c * R + r, 1);
        }
      }
    }

    return {C, R, cells, widthCells, heightCells, mapCounts, staCounts, bothCounts, totalMap,
            totalSta, heldBlocks, onMap, blocksOf, sameRectangle, countsOf, cover, union, dirty,
            coverChange, coverAll};
  }

  return mapData;
})();
if (typeof module !== "undefined") module.exports = tazmelMapData;
