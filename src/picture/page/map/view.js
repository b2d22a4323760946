// The map on its canvas: the view, the drawing, the pointer and the keys, and the legend of its
// colours.
"use strict";
const tazmelMapView = (function () {
  // Space around the map for the axes' labels, in CSS pixels.
  const kAxisLeft = 58, kAxisTop = 36;
  const kMinScale = 0.05, kMaxScale = 64;
  const kButtonZoom = 1.25;
  // A wheel's notch (100 pixels in most browsers) zooms by kButtonZoom; a pinch, which sends
  // small deltas, zooms faster for the same delta.
  const kWheelZoomPerPixel = Math.log(kButtonZoom) / 100, kPinchZoomPerPixel = 0.01;
  const kLinePixels = 16;      // a wheel that counts in lines
  const kArrowPixels = 48;     // one press of an arrow key pans this far; with Shift, a screen
  const kKeepInView = 48;      // the least of the map that panning and zooming leave in view
  const kTickPixels = 72;      // the least space between two labels of an axis
  const kDash = 2;             // the dash of a side that cuts through its blocks
  const kDragThreshold = 4;    // a press that moves less is not a drag, and adds nothing
  const kGrab = 5;             // how near an edge a press resizes rather than moves
  const kLabelHeight = 14;     // a rectangle's number
  const kOutsideRgb = [232, 234, 237];  // the canvas beyond the map

  // Shows `map`, the map of `data`, with the rectangles and mode of `state`; the rectangles' own
  // part (`rectangles`) makes and takes every change to them.
  function mapView(data, map, state, rectangles) {
    const {$, clamp, grouped} = tazmelMapCommon;
    const {C, R, cells, widthCells, heightCells, mapCounts, staCounts, bothCounts, cover, dirty, onMap,
           blocksOf, sameRectangle} = map;
    const {change, select, showSelected, setHighlight, undo} = rectangles;

    // ---- Colours, as in the PNG (src/colour_scale.h) -------------------------------------------

    const steps = data.steps;
    const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    // Pixels are written as 32-bit words: red in the lowest byte on every machine the page runs on.
    const word = (c) => ((255 << 24) | (c[2] << 16) | (c[1] << 8) | c[0]) >>> 0;
    const stepWord = steps.map((s) => word(rgb(s.colour)));
    const hatchWord = steps.map((s) => word(rgb(s.hatch)));
    const backgroundWord = word(rgb(data.colours.background)), gridWord = word(rgb(data.colours.grid));
    const outsideWord = word(kOutsideRgb);
    const kStepTableSize = 4096;
    const stepTable = new Uint8Array(kStepTableSize);
    for (let count = 1; count < kStepTableSize; ++count) {
      let k = 0;
      while (k < steps.length - 1 && steps[k].most !== null && count > steps[k].most) ++k;
      stepTable[count] = k;
    }

    // ---- The view -----------------------------------------------------------------------------

    const canvas = $("map-canvas"), box = $("canvas-box");
    const context = canvas.getContext("2d");
    let layer = "both";
    const layerCounts = () => layer === "map" ? mapCounts : layer === "sta" ? staCounts : bothCounts;
    const removedAt = (block) => (cover[block] > 0) !== state.keepOnly;

    // The screen x of column c's left edge is originX + c * scale, in CSS pixels; the map is
    // drawn in device pixels, ratio to a CSS pixel.
    const view = {scale: 1, originX: kAxisLeft, originY: kAxisTop, width: 0, height: 0, ratio: 1};
    let fitted = true;  // the whole map is shown, until the user zooms or pans

    // ---- From a screen pixel to a block: the one rule for drawing, the readout and dragging ---
    //
    // Where a block is a pixel or more wide, a device pixel shows the block under its middle.
    // Where it is narrower, a pixel shows the fullest of the blocks whose middles fall in it (a
    // removed one before a kept one of the same count), so that no block with patches vanishes.

    // The blocks along one axis whose middles fall in device pixel p, or under p's middle:
    // [first, last], empty when last < first. `origin` and `size` are in device pixels.
    function spanAt(p, origin, size, count) {
      let first, last;
      if (size >= 1) {
        first = last = Math.floor((p + 0.5 - origin) / size);
      } else {
        first = Math.ceil((p - origin) / size - 0.5);
        last = Math.ceil((p + 1 - origin) / size - 0.5) - 1;
      }
      return [Math.max(first, 0), Math.min(last, count - 1)];
    }
    // The device pixels that show block index i along one axis: [first, last].
    function pixelsOf(i, origin, size) {
      if (size >= 1) {
        return [Math.ceil(origin + i * size - 0.5), Math.ceil(origin + (i + 1) * size - 0.5) - 1];
      }
      const p = Math.floor(origin + (i + 0.5) * size);
      return [p, p];
    }
    const deviceView = () => ({x: view.originX * view.ratio, y: view.originY * view.ratio,
                               size: view.scale * view.ratio});
    const plotLeft = () => Math.round(kAxisLeft * view.ratio);
    const plotTop = () => Math.round(kAxisTop * view.ratio);

    // The block a pixel shows of the blocks of columns c0 to c1 and rows r0 to r1 (none empty).
    function shownOf(c0, c1, r0, r1, counts) {
      let best = c0 * R + r0;
      if (c0 === c1 && r0 === r1) return best;
      let bestKey = -1;
      for (let c = c0; c <= c1; ++c) {
        for (let block = c * R + r0, end = c * R + r1; block <= end; ++block) {
          const key = counts[block] * 2 + ((cover[block] > 0) !== state.keepOnly ? 1 : 0);
          if (key > bestKey) {
            bestKey = key;
            best = block;
          }
        }
      }
      return best;
    }

    // The block drawn at device pixel (px, py), or null.
    function blockAtPixel(px, py, d) {
      if (px < plotLeft() || py < plotTop()) return null;
      const cs = spanAt(px, d.x, d.size, C), rs = spanAt(py, d.y, d.size, R);
      if (cs[1] < cs[0] || rs[1] < rs[0]) return null;
      const best = shownOf(cs[0], cs[1], rs[0], rs[1], layerCounts());
      return {column: Math.floor(best / R), row: best % R, block: best};
    }

    // The device pixel under a pointer event, on the canvas.
    function pixelOf(event) {
      const bounds = canvas.getBoundingClientRect();
      return {x: event.clientX - bounds.left, y: event.clientY - bounds.top,
              px: Math.floor((event.clientX - bounds.left) * view.ratio),
              py: Math.floor((event.clientY - bounds.top) * view.ratio)};
    }
    const blockUnder = (p) => blockAtPixel(p.px, p.py, deviceView());
    // The block under a point, or the nearest block of the map's edge: a drag may go past it.
    function blockNear(p) {
      const d = deviceView();
      const xs = [pixelsOf(0, d.x, d.size)[0], pixelsOf(C - 1, d.x, d.size)[1]];
      const ys = [pixelsOf(0, d.y, d.size)[0], pixelsOf(R - 1, d.y, d.size)[1]];
      return blockAtPixel(Math.max(clamp(p.px, xs[0], xs[1]), plotLeft()),
                          Math.max(clamp(p.py, ys[0], ys[1]), plotTop()), d) ||
             {column: 0, row: 0, block: 0};
    }

    // ---- Drawing ------------------------------------------------------------------------------

    let pixels = null;  // the map's device pixels, reused while the canvas keeps its size
    let drag = null;    // a rectangle being drawn, moved or resized, or a pan under way

    let painted = "";   // the view, layer and mode that `pixels` shows, all of it
    // The map of the view `layersKey` with no block hatched and with every block hatched.
    let plainLayer = null, hatchedLayer = null, layersKey = "";
    function paintMap() {
      const d = deviceView();
      const left = plotLeft(), top = plotTop();
      const w = canvas.width - left, h = canvas.height - top;
      if (w <= 0 || h <= 0) return;
      if (pixels === null || pixels.width !== w || pixels.height !== h) pixels = context.createImageData(w, h);
      const out = new Uint32Array(pixels.data.buffer);
      const counts = layerCounts();
      const xs = new Int32Array(2 * w), ys = new Int32Array(2 * h);
      const gridX = new Uint8Array(w), gridY = new Uint8Array(h);
      const spans = (n, origin, offset, into, grid, count) => {
        let previous = -1;
        for (let i = 0; i < n; ++i) {
          const s = spanAt(offset + i, origin, d.size, count);
          into[2 * i] = s[0];
          into[2 * i + 1] = s[1];
          // The first pixel of every 64th column or row, as the PNG's grid.
          if (s[0] <= s[1]) {
            const g = data.gridBlocks;
            const crosses = Math.floor(s[1] / g) > Math.floor((s[0] - 1) / g) && s[1] >= g;
            grid[i] = crosses && (d.size < 1 || s[0] !== previous) ? 1 : 0;
            previous = s[0];
          }
        }
      };
      spans(w, d.x, left, xs, gridX, C);
      spans(h, d.y, top, ys, gridY, R);
      // All of it after the view changed; otherwise only the pixels of blocks whose cover changed.
      const key = [w, h, d.x, d.y, d.size, layer, state.keepOnly].join();
      let i0 = 0, i1 = w - 1, j0 = 0, j1 = h - 1;
      const again = key === painted;
      if (again) {
        if (dirty.c1 < dirty.c0) {
          context.putImageData(pixels, left, top);
          return;
        }
        i0 = Math.max(pixelsOf(dirty.c0, d.x, d.size)[0] - left, 0);
        i1 = Math.min(pixelsOf(dirty.c1, d.x, d.size)[1] - left, w - 1);
        j0 = Math.max(pixelsOf(dirty.r0, d.y, d.size)[0] - top, 0);
        j1 = Math.min(pixelsOf(dirty.r1, d.y, d.size)[1] - top, h - 1);
      }
      painted = key;
      Object.assign(dirty, {c0: Infinity, c1: -Infinity, r0: Infinity, r1: -Infinity});
      // Where a block is a pixel or more, a pixel shows one block: no search for the fullest.
      const one = d.size >= 1;
      // The lines across a removed block, as onHatch in src/colour_scale.h.
      const hatchEvery = d.size >= 2 ? 3 : 2;
      const lastStep = steps.length - 1;
      // Paints pixels as the blocks' cover says (hatch 0), none hatched (1) or all hatched (2).
      const paint = (into, hatch, i0, i1, j0, j1) => {
        for (let j = j0; j <= j1; ++j) {
          const r0 = ys[2 * j], r1 = ys[2 * j + 1], py = top + j;
          let at = j * w + i0;
          if (r1 < r0) {
            into.fill(outsideWord, at, j * w + i1 + 1);
            continue;
          }
          for (let i = i0; i <= i1; ++i, ++at) {
            const c0 = xs[2 * i], c1 = xs[2 * i + 1];
            if (c1 < c0) {
              into[at] = outsideWord;
              continue;
            }
            const block = one ? c0 * R + r0 : shownOf(c0, c1, r0, r1, counts);
            const count = counts[block];
            if (count === 0) {
              into[at] = gridX[i] || gridY[j] ? gridWord : backgroundWord;
            } else {
              const k = count < kStepTableSize ? stepTable[count] : lastStep;
              const removed = hatch === 0 ? (cover[block] > 0) !== state.keepOnly : hatch === 2;
              into[at] = removed && (left + i + py) % hatchEvery === 0 ? hatchWord[k] : stepWord[k];
            }
          }
        }
      };
      if (!again || !one) {
        paint(out, 0, i0, i1, j0, j1);
      } else {
        // The cover changed under blocks of a pixel or more: their pixels are copied, in runs of
        // blocks alike, from the map painted once unhatched and once all hatched for this view.
        const base = [w, h, d.x, d.y, d.size, layer].join();
        if (layersKey !== base) {
          plainLayer = new Uint32Array(w * h);
          hatchedLayer = new Uint32Array(w * h);
          paint(plainLayer, 1, 0, w - 1, 0, h - 1);
          paint(hatchedLayer, 2, 0, w - 1, 0, h - 1);
          layersKey = base;
        }
        for (let j = j0; j <= j1; ++j) {
          const r = ys[2 * j], onRow = ys[2 * j + 1] >= r, row = j * w;
          let from = i0, removed = false, column = -1;
          for (let i = i0; i <= i1 + 1; ++i) {
            let now = removed;
            if (i > i1) {
              now = null;
            } else if (xs[2 * i] !== column) {
              column = xs[2 * i];
              now = onRow && xs[2 * i + 1] >= column && (cover[column * R + r] > 0) !== state.keepOnly;
            }
            if (now !== removed) {
              if (i > from) out.set((removed ? hatchedLayer : plainLayer).subarray(row + from, row + i), row + from);
              from = i;
              removed = now;
            }
          }
        }
      }
      context.putImageData(pixels, left, top);
    }

    // A block edge in CSS pixels: where the pixels of block i begin, or, with after, end.
    function edgeX(i, after) {
      const d = deviceView();
      return after ? (pixelsOf(i, d.x, d.size)[1] + 1) / view.ratio : pixelsOf(i, d.x, d.size)[0] / view.ratio;
    }
    function edgeY(i, after) {
      const d = deviceView();
      return after ? (pixelsOf(i, d.y, d.size)[1] + 1) / view.ratio : pixelsOf(i, d.y, d.size)[0] / view.ratio;
    }

    function niceStep(pixelsPerBlock) {
      let step = 1;
      while (step * pixelsPerBlock < kTickPixels) step *= 2;
      return step;
    }

    const axisLabels = [];  // where drawAxes put its labels, for the browser test
    function drawAxes() {
      const step = niceStep(view.scale);
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, view.width, kAxisTop);
      context.fillRect(0, 0, kAxisLeft, view.height);
      context.strokeStyle = "#57606a";
      context.lineWidth = 1;
      axisLabels.length = 0;
      const tick = (text, block, x, y, align) => {
        context.textAlign = align;
        context.font = "12px system-ui, sans-serif";
        context.fillStyle = "#1f2328";
        context.fillText(text, x, y);
        let width = context.measureText(text).width;
        context.font = "10px system-ui, sans-serif";
        context.fillStyle = "#6e7781";
        context.fillText("b" + block, x, y + 12);
        width = Math.max(width, context.measureText("b" + block).width);
        const left = align === "center" ? x - width / 2 : align === "right" ? x - width : x;
        axisLabels.push({text, left, right: left + width, top: y - 10, bottom: y + 15});
      };
      // Along the top: x. A label is kept clear of the corner's, beside it.
      context.font = "12px system-ui, sans-serif";
      const firstC = Math.max(0, Math.ceil(((kAxisLeft - view.originX) / view.scale) / step) * step);
      for (let c = firstC; c <= C; c += step) {
        const x = Math.floor(c < C ? edgeX(c, false) : edgeX(C - 1, true)) + 0.5;
        if (x > view.width - 4) break;
        if (x < kAxisLeft) continue;
        context.beginPath();
        context.moveTo(x, kAxisTop - 6);
        context.lineTo(x, kAxisTop - 1);
        context.stroke();
        const text = String(c * cells);
        const half = Math.max(context.measureText(text).width, 20) / 2;
        tick(text, c, clamp(x, kAxisLeft + half, view.width - half - 2), kAxisTop - 21, "center");
        context.font = "12px system-ui, sans-serif";
      }
      // Down the left: y, below the corner's label.
      const firstR = Math.max(0, Math.ceil(((kAxisTop - view.originY) / view.scale) / step) * step);
      for (let r = firstR; r <= R; r += step) {
        const y = Math.floor(r < R ? edgeY(r, false) : edgeY(R - 1, true)) + 0.5;
        if (y > view.height - 4) break;
        if (y < kAxisTop) continue;
        context.beginPath();
        context.moveTo(kAxisLeft - 6, y);
        context.lineTo(kAxisLeft - 1, y);
        context.stroke();
        // Kept above the canvas's bottom, as the labels along the top are kept inside its sides.
        tick(String(r * cells), r, kAxisLeft - 8, clamp(y + 4, kAxisTop + 10, view.height - 16), "right");
      }
      context.textAlign = "left";
      context.font = "11px system-ui, sans-serif";
      context.fillStyle = "#1f2328";
      context.fillText("x, y: cells", 3, 11);
      context.fillStyle = "#6e7781";
      context.fillText("b: blocks", 3, 23);
    }

    // One side of an outline, dotted when it cuts through its blocks.
    function side(x1, y1, x2, y2, dotted) {
      context.setLineDash(dotted ? [kDash, kDash] : []);
      context.beginPath();
      context.moveTo(x1, y1);
      context.lineTo(x2, y2);
      context.stroke();
    }

    // The box just outside a rectangle's blocks, in CSS pixels, where its outline lies.
    function outlineBox(r) {
      const b = blocksOf(r);
      return {left: edgeX(b.c0, false), right: edgeX(b.c1, true), top: edgeY(b.r0, false),
              bottom: edgeY(b.r1, true)};
    }

    function outline(r, colour, width) {
      const o = outlineBox(r);
      const left = o.left - width / 2, right = o.right + width / 2;
      const top = o.top - width / 2, bottom = o.bottom + width / 2;
      const x1 = Math.min(r.x1, r.x2), x2 = Math.max(r.x1, r.x2);
      const y1 = Math.min(r.y1, r.y2), y2 = Math.max(r.y1, r.y2);
      context.strokeStyle = colour;
      context.lineWidth = width;
      side(left - width / 2, top, right + width / 2, top, y1 % cells !== 0);
      side(left - width / 2, bottom, right + width / 2, bottom, (y2 + 1) % cells !== 0);
      side(left, top, left, bottom, x1 % cells !== 0);
      side(right, top, right, bottom, (x2 + 1) % cells !== 0);
      context.setLineDash([]);
      return {left: left - width / 2, top: top - width / 2};
    }

    // The selected rectangle's corners, so that it reads as selected, not only as pointed at.
    function handles(r) {
      const o = outlineBox(r), size = 7;
      context.fillStyle = "#ffffff";
      context.strokeStyle = "#0b61c4";
      context.lineWidth = 1.5;
      for (const x of [o.left - 1.5, o.right + 1.5]) {
        for (const y of [o.top - 1.5, o.bottom + 1.5]) {
          context.fillRect(x - size / 2, y - size / 2, size, size);
          context.strokeRect(x - size / 2, y - size / 2, size, size);
        }
      }
    }

    function label(text, x, y, colour) {
      context.font = "bold 11px system-ui, sans-serif";
      const w = context.measureText(text).width + 6;
      context.fillStyle = colour;
      context.fillRect(x, y - kLabelHeight, w, kLabelHeight);
      context.fillStyle = "#ffffff";
      context.textAlign = "left";
      context.fillText(text, x + 3, y - 3);
    }

    // The rectangles as drawn: a drag under way shows its rectangle where it would go.
    function drawnRectangles() {
      if (drag && drag.moved && (drag.kind === "move" || drag.kind === "resize")) {
        return state.rectangles.map((r, i) => (i === drag.index ? drag.rectangle : r));
      }
      return state.rectangles;
    }

    function draw() {
      const ratio = view.ratio;
      context.setTransform(1, 0, 0, 1, 0, 0);
      paintMap();
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.save();
      context.beginPath();
      context.rect(kAxisLeft, kAxisTop, view.width - kAxisLeft, view.height - kAxisTop);
      context.clip();
      // The frame, a gap apart from the map, so that an outline on the edge stays apart.
      const left = edgeX(0, false), right = edgeX(C - 1, true);
      const top = edgeY(0, false), bottom = edgeY(R - 1, true);
      context.fillStyle = "#ffffff";
      const gap = 5;
      context.fillRect(left - gap, top - gap, right - left + 2 * gap, gap);
      context.fillRect(left - gap, bottom, right - left + 2 * gap, gap);
      context.fillRect(left - gap, top, gap, bottom - top);
      context.fillRect(right, top, gap, bottom - top);
      context.strokeStyle = data.colours.outline;
      context.lineWidth = 1;
      context.strokeRect(left - gap + 0.5, top - gap + 0.5, right - left + 2 * gap - 1, bottom - top + 2 * gap - 1);
      const shown = drawnRectangles();
      shown.forEach((r, i) => {
        if (!onMap(r)) return;
        const active = i === state.highlighted || i === state.selected ||
                       (drag && drag.index === i && drag.moved);
        const colour = active ? "#0b61c4" : data.colours.outline;
        const corner = outline(r, colour, i === state.selected ? 3 : 2);
        if (i === state.selected) handles(r);
        const above = corner.top - kLabelHeight >= kAxisTop;
        label(String(state.numbers[i]), corner.left, above ? corner.top : corner.top + kLabelHeight + 2,
              colour);
      });
      if (drag && drag.kind === "draw" && drag.moved) outline(drag.rectangle, "#0b61c4", 2);
      context.restore();
      drawAxes();
      $("zoom-level").textContent = view.scale >= 1
          ? view.scale.toFixed(view.scale < 10 ? 1 : 0) + " px per block"
          : (1 / view.scale).toFixed(1) + " blocks per px";
    }

    let pending = false;  // one redraw per frame
    function redrawSoon() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        draw();
      });
    }

    // ---- Zoom and pan -------------------------------------------------------------------------

    function fitScale() {
      const w = view.width - kAxisLeft - 14, h = view.height - kAxisTop - 14;
      return Math.max(Math.min(w / C, h / R), kMinScale);
    }
    function fit() {
      const w = view.width - kAxisLeft - 14, h = view.height - kAxisTop - 14;
      view.scale = fitScale();
      view.originX = kAxisLeft + (w - C * view.scale) / 2;
      view.originY = kAxisTop + (h - R * view.scale) / 2;
    }
    // Some of the map stays in view, whatever the pan or zoom.
    function keepInView() {
      const keepX = Math.min(kKeepInView, C * view.scale), keepY = Math.min(kKeepInView, R * view.scale);
      view.originX = clamp(view.originX, kAxisLeft + keepX - C * view.scale, view.width - keepX);
      view.originY = clamp(view.originY, kAxisTop + keepY - R * view.scale, view.height - keepY);
    }
    function zoomAt(factor, x, y) {
      fitted = false;
      const scale = clamp(view.scale * factor, Math.min(kMinScale, fitScale()), kMaxScale);
      view.originX = x - (x - view.originX) * scale / view.scale;
      view.originY = y - (y - view.originY) * scale / view.scale;
      view.scale = scale;
      keepInView();
      redrawSoon();
    }
    function panBy(dx, dy) {
      fitted = false;
      view.originX += dx;
      view.originY += dy;
      keepInView();
      redrawSoon();
    }
    const centre = () => [kAxisLeft + (view.width - kAxisLeft) / 2, kAxisTop + (view.height - kAxisTop) / 2];

    function resize() {
      view.ratio = window.devicePixelRatio || 1;
      view.width = box.clientWidth;
      view.height = box.clientHeight;
      canvas.width = Math.round(view.width * view.ratio);
      canvas.height = Math.round(view.height * view.ratio);
      if (fitted) fit();
      else keepInView();
      draw();
    }

    // ---- The pointer --------------------------------------------------------------------------

    const hoverHint = "Point at the map to read a cell, its block and its entries.";
    function showHover(p) {
      const out = $("hover");
      const under = blockUnder(p);
      if (under === null) {
        out.textContent = p.x < kAxisLeft || p.y < kAxisTop ? hoverHint
            : "Outside the map, which is " + grouped(widthCells) + " \u00d7 " + grouped(heightCells) +
              " cells (" + C + " \u00d7 " + R + " blocks).";
        delete out.dataset.block;
        return;
      }
      const {column: c, row: r, block} = under;
      // The cell under the pointer's pixel, within the block drawn there.
      const cx = ((p.px + 0.5) / view.ratio - view.originX) / view.scale * cells;
      const cy = ((p.py + 0.5) / view.ratio - view.originY) / view.scale * cells;
      const x = clamp(Math.floor(cx), c * cells, c * cells + cells - 1);
      const y = clamp(Math.floor(cy), r * cells, r * cells + cells - 1);
      const inside = [];
      state.rectangles.forEach((rect, i) => {
        if (state.numbers[i] === null) return;
        const b = blocksOf(rect);
        if (c >= b.c0 && c <= b.c1 && r >= b.r0 && r <= b.r1) inside.push(state.numbers[i]);
      });
      out.innerHTML = "";
      const parts = [
        ["cell ", "(" + x + ", " + y + ")"],
        [" \u00b7 block ", "(" + c + ", " + r + ")"],
        [" number ", grouped(block)],
        [" \u00b7 map ", grouped(mapCounts[block])],
        [", sta ", grouped(staCounts[block])],
      ];
      for (const [name, value] of parts) {
        out.append(name);
        const strong = document.createElement("b");
        strong.textContent = value;
        out.append(strong);
      }
      out.append(" entries");
      if (removedAt(block) && bothCounts[block] > 0) out.append(" \u00b7 removed");
      if (inside.length > 0) {
        out.append(" \u00b7 in rectangle" + (inside.length > 1 ? "s " : " ") + inside.join(", "));
      }
      Object.assign(out.dataset, {block: String(block), column: String(c), row: String(r),
                                  cellX: String(x), cellY: String(y)});
    }

    // The rectangle that a press at p would take, and how: by an edge, to resize it, or by its
    // inside, to move it. Edges come first, then the smallest rectangle around the point.
    function hitAt(p) {
      let inside = null, smallest = Infinity;
      for (let i = state.rectangles.length - 1; i >= 0; --i) {
        const r = state.rectangles[i];
        if (!onMap(r)) continue;
        const o = outlineBox(r);
        const within = p.x > o.left - kGrab && p.x < o.right + kGrab && p.y > o.top - kGrab &&
                       p.y < o.bottom + kGrab;
        if (!within) continue;
        const edges = {left: Math.abs(p.x - o.left) <= kGrab, right: Math.abs(p.x - o.right) <= kGrab,
                       top: Math.abs(p.y - o.top) <= kGrab, bottom: Math.abs(p.y - o.bottom) <= kGrab};
        if (edges.left && edges.right) edges[p.x < (o.left + o.right) / 2 ? "right" : "left"] = false;
        if (edges.top && edges.bottom) edges[p.y < (o.top + o.bottom) / 2 ? "bottom" : "top"] = false;
        if (edges.left || edges.right || edges.top || edges.bottom) return {index: i, kind: "resize", edges};
        const area = (o.right - o.left) * (o.bottom - o.top);
        if (area < smallest) {
          smallest = area;
          inside = {index: i, kind: "move"};
        }
      }
      return inside;
    }
    function cursorFor(hit) {
      if (hit === null) return "";
      if (hit.kind === "move") return "move";
      const e = hit.edges;
      if ((e.left && e.top) || (e.right && e.bottom)) return "nwse-resize";
      if ((e.left && e.bottom) || (e.right && e.top)) return "nesw-resize";
      return e.left || e.right ? "ew-resize" : "ns-resize";
    }

    const whole = (c0, r0, c1, r1) => ({x1: c0 * cells, y1: r0 * cells, x2: c1 * cells + cells - 1,
                                        y2: r1 * cells + cells - 1, own: false});
    // A rectangle of whole blocks from the block drawn under one point to that under another.
    function spanned(from, to) {
      return whole(Math.min(from.column, to.column), Math.min(from.row, to.row),
                   Math.max(from.column, to.column), Math.max(from.row, to.row));
    }
    // A rectangle moved by whole blocks, kept on the map; its corners keep their cells.
    function moved(r, columns, rows) {
      const b = blocksOf(r);
      const dc = clamp(columns, -b.c0, C - 1 - b.c1) * cells, dr = clamp(rows, -b.r0, R - 1 - b.r1) * cells;
      return Object.assign({}, r, {x1: r.x1 + dc, x2: r.x2 + dc, y1: r.y1 + dr, y2: r.y2 + dr});
    }
    // A rectangle with the edges taken moved by whole blocks, as far as the pointer went since
    // the press: a press a few pixels off an edge then keeps that offset, rather than snapping the
    // edge to the block under the pointer.
    function resizedBy(r, edges, columns, rows) {
      const b = blocksOf(r);
      return resized(r, edges, {column: clamp((edges.left ? b.c0 : b.c1) + columns, 0, C - 1),
                                row: clamp((edges.top ? b.r0 : b.r1) + rows, 0, R - 1)});
    }
    // A rectangle with the edges taken moved to the block at `to`; the other edges stay.
    function resized(r, edges, to) {
      let x1 = Math.min(r.x1, r.x2), x2 = Math.max(r.x1, r.x2);
      let y1 = Math.min(r.y1, r.y2), y2 = Math.max(r.y1, r.y2);
      if (edges.left) x1 = to.column * cells;
      if (edges.right) x2 = to.column * cells + cells - 1;
      if (edges.top) y1 = to.row * cells;
      if (edges.bottom) y2 = to.row * cells + cells - 1;
      // Dragged past the other edge: the rectangle turns over, still of whole blocks on that side.
      if (x1 > x2) [x1, x2] = edges.left ? [x2 - x2 % cells, to.column * cells + cells - 1]
                                          : [to.column * cells, x1 + cells - 1 - x1 % cells];
      if (y1 > y2) [y1, y2] = edges.top ? [y2 - y2 % cells, to.row * cells + cells - 1]
                                         : [to.row * cells, y1 + cells - 1 - y1 % cells];
      return Object.assign({}, r, {x1, y1, x2, y2});
    }

    const dragMode = () => document.querySelector('input[name="drag"]:checked').value;
    let spaceHeld = false;
    const panning = () => spaceHeld || dragMode() === "pan";
    function showCursor(hit) {
      canvas.style.cursor = drag && drag.kind === "pan" ? "grabbing" : panning() ? "grab" : cursorFor(hit);
    }

    canvas.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 && event.button !== 1) return;
      // The keys go to the map; a ring shows only for the keyboard's own focus.
      canvas.focus({preventScroll: true, focusVisible: false});
      const p = pixelOf(event);
      canvas.setPointerCapture(event.pointerId);
      event.preventDefault();
      if (event.button === 1 || event.shiftKey || panning()) {
        drag = {kind: "pan", start: p, originX: view.originX, originY: view.originY, moved: false};
      } else {
        const hit = event.altKey ? null : hitAt(p);
        const from = blockNear(p);
        drag = hit === null ? {kind: "draw", start: p, from, moved: false, rectangle: spanned(from, from)}
             : {kind: hit.kind, start: p, from, moved: false, index: hit.index, edges: hit.edges,
                rectangle: state.rectangles[hit.index]};
      }
      showCursor(null);
    });

    canvas.addEventListener("pointermove", (event) => {
      const p = pixelOf(event);
      showHover(p);
      if (!drag) {
        const hit = hitAt(p);
        const index = hit === null ? -1 : hit.index;
        if (index !== state.highlighted) setHighlight(index);
        showCursor(hit);
        return;
      }
      if (!drag.moved && Math.hypot(p.x - drag.start.x, p.y - drag.start.y) < kDragThreshold) return;
      drag.moved = true;
      if (drag.kind === "pan") {
        fitted = false;
        view.originX = drag.originX + p.x - drag.start.x;
        view.originY = drag.originY + p.y - drag.start.y;
        keepInView();
      } else {
        const to = blockNear(p);
        const r = state.rectangles[drag.index];
        drag.rectangle = drag.kind === "draw" ? spanned(drag.from, to)
                       : drag.kind === "move" ? moved(r, to.column - drag.from.column, to.row - drag.from.row)
                       : resizedBy(r, drag.edges, Math.round((p.x - drag.start.x) / view.scale),
                                   Math.round((p.y - drag.start.y) / view.scale));
      }
      redrawSoon();
    });

    function endDrag(keep) {
      if (!drag) return;
      const finished = drag;
      drag = null;
      showCursor(null);
      if (keep && finished.kind !== "pan") {
        // A click selects the rectangle under it, as does moving or resizing it; a click or a
        // drag beside every rectangle lets the selection go.
        select(finished.kind === "draw" ? -1 : finished.index);
      }
      // A press and release without a drag adds and changes nothing.
      if (keep && finished.moved && finished.kind !== "pan") {
        const next = finished.kind === "draw" ? state.rectangles.concat([finished.rectangle])
            : state.rectangles.map((r, i) => (i === finished.index ? finished.rectangle : r));
        if (finished.kind === "draw" || !sameRectangle(finished.rectangle, state.rectangles[finished.index])) {
          change(next);
          return;
        }
      }
      showSelected();
      redrawSoon();
    }
    canvas.addEventListener("pointerup", () => endDrag(true));
    canvas.addEventListener("pointercancel", () => endDrag(false));
    canvas.addEventListener("lostpointercapture", () => endDrag(false));
    canvas.addEventListener("pointerleave", () => {
      if (drag) return;
      $("hover").textContent = hoverHint;
      delete $("hover").dataset.block;
      if (state.highlighted !== -1) setHighlight(-1);
    });

    // Whether a wheel event comes from a trackpad's scroll rather than a wheel's notch. Lines or
    // pages come from a wheel. Chromium and its kin count a notch as 120 of wheelDeltaY, and a
    // trackpad's step as some part of that; Firefox gives every scroll in pixels a wheelDeltaY of
    // -3 deltaY, notch or not, so there a notch is told by its size: a line or more. A trackpad
    // sends a stream of events, which starts small; the whole stream is taken as its first event
    // was, so that its fast middle, or a step that happens to make 120, does not zoom.
    const kStreamPause = 200;  // ms between the events of one stream
    const stream = {at: -Infinity, trackpad: false};
    function fromTrackpad(event) {
      const goesOn = event.timeStamp - stream.at < kStreamPause;
      stream.at = event.timeStamp;
      if (goesOn) return stream.trackpad;
      const dy = event.deltaY, legacy = event.wheelDeltaY;
      if (event.deltaMode !== 0) stream.trackpad = false;
      else if (typeof legacy !== "number" || legacy === 0) stream.trackpad = Math.abs(dy) < kLinePixels;
      else if (legacy % 120 === 0) stream.trackpad = false;
      else if (Math.abs(legacy + 3 * dy) <= 3) stream.trackpad = Math.abs(dy) < kLinePixels;
      else stream.trackpad = true;
      return stream.trackpad;
    }

    // A wheel zooms by how far it turned, about the pointer; a horizontal or a trackpad's scroll
    // pans; a pinch (a wheel with Ctrl, as browsers send it) zooms.
    canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      const unit = event.deltaMode === 1 ? kLinePixels : event.deltaMode === 2 ? view.height : 1;
      const dx = event.deltaX * unit, dy = event.deltaY * unit;
      const p = pixelOf(event);
      const trackpad = fromTrackpad(event);
      if (event.ctrlKey || event.metaKey) {
        zoomAt(Math.exp(-dy * kPinchZoomPerPixel), p.x, p.y);
      } else if (event.shiftKey) {
        panBy(-(dx || dy), 0);
      } else if (dx !== 0 || trackpad) {
        panBy(-dx, -dy);
      } else {
        zoomAt(Math.exp(-dy * kWheelZoomPerPixel), p.x, p.y);
      }
    }, {passive: false});
    canvas.addEventListener("dblclick", (event) => event.preventDefault());

    // The keys of the map, while it has the focus.
    canvas.addEventListener("keydown", (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (state.selected >= 0 && !drag && keySelected(event)) {
        event.preventDefault();
        return;
      }
      const far = event.shiftKey;
      const panX = far ? (view.width - kAxisLeft) * 0.8 : kArrowPixels;
      const panY = far ? (view.height - kAxisTop) * 0.8 : kArrowPixels;
      switch (event.key) {
        case "+": case "=": zoomAt(kButtonZoom, ...centre()); break;
        case "-": case "_": zoomAt(1 / kButtonZoom, ...centre()); break;
        case "0": fitted = true; fit(); redrawSoon(); break;
        case "ArrowLeft": panBy(panX, 0); break;
        case "ArrowRight": panBy(-panX, 0); break;
        case "ArrowUp": panBy(0, panY); break;
        case "ArrowDown": panBy(0, -panY); break;
        case " ": spaceHeld = true; showCursor(null); break;
        default: return;
      }
      event.preventDefault();
    });
    // The keys of a selected rectangle: Delete or Backspace removes it, the arrows move it by a
    // block (Shift: ten), Esc lets it go. Each change is a step to undo.
    function keySelected(event) {
      const r = state.rectangles[state.selected];
      const step = event.shiftKey ? 10 : 1;
      const by = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step]};
      if (event.key === "Escape") {
        select(-1);
      } else if (event.key === "Delete" || event.key === "Backspace") {
        const gone = state.selected;
        state.selected = -1;
        change(state.rectangles.filter((_, k) => k !== gone));
      } else if (by[event.key] && onMap(r)) {
        const next = moved(r, by[event.key][0], by[event.key][1]);
        if (!sameRectangle(next, r)) change(state.rectangles.map((x, k) => (k === state.selected ? next : x)));
      } else {
        return false;
      }
      return true;
    }

    document.addEventListener("keyup", (event) => {
      if (event.key === " ") {
        spaceHeld = false;
        showCursor(null);
      }
    });
    window.addEventListener("blur", () => { spaceHeld = false; });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && drag) {
        event.preventDefault();
        endDrag(false);
        return;
      }
      // Undo and redo, with Ctrl, or Cmd on a Mac, wherever the focus is.
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === "z" || key === "y") {
        event.preventDefault();
        undo(key === "y" || event.shiftKey);
      }
    });

    $("zoom-in").addEventListener("click", () => zoomAt(kButtonZoom, ...centre()));
    $("zoom-out").addEventListener("click", () => zoomAt(1 / kButtonZoom, ...centre()));
    $("zoom-fit").addEventListener("click", () => {
      fitted = true;
      fit();
      redrawSoon();
    });
    $("zoom-one").addEventListener("click", () => zoomAt(1 / view.ratio / view.scale, ...centre()));
    for (const input of document.querySelectorAll('input[name="layer"]')) {
      input.addEventListener("change", () => {
        layer = input.value;
        showLegend();
        redrawSoon();
      });
    }
    for (const input of document.querySelectorAll('input[name="drag"]')) {
      input.addEventListener("change", () => showCursor(null));
    }

    // ---- Legend -------------------------------------------------------------------------------

    function swatch(background, text, title) {
      const key = document.createElement("span");
      key.className = "key";
      if (title) key.title = title;
      const square = document.createElement("span");
      square.className = "swatch";
      square.style.background = background;
      key.append(square, text);
      return key;
    }

    function showLegend() {
      const legend = $("legend");
      legend.innerHTML = "";
      const title = document.createElement("span");
      title.className = "title";
      title.textContent = (layer === "both" ? "map + sta" : layer) + " entries:";
      legend.append(title, swatch(data.colours.background, "none"));
      for (const s of steps) {
        const text = s.most === null ? s.least + "+" : s.least === s.most ? String(s.least)
                   : s.least + "\u2013" + s.most;
        legend.append(swatch(s.colour, text));
      }
      const light = steps[2];
      legend.append(swatch("repeating-linear-gradient(135deg, " + light.hatch + " 0 1.5px, " +
                           light.colour + " 1.5px 4px)", "removed",
                           "a removed block keeps the colour of its count, hatched"));
      const outlined = swatch("#fff", "rectangle", "an outline lies just outside its rectangle's blocks");
      outlined.firstChild.className = "swatch outline";
      const dotted = swatch("#fff", "cuts blocks", "a dotted side cuts through its blocks, " +
                            "which go whole");
      dotted.firstChild.className = "swatch dotted";
      legend.append(outlined, dotted);
    }

    return {
      redrawSoon, resize, showLegend,
      // For the console and the browser test (window.mapPage).
      hooks: {
        screenOfBlock: (column, row) => {
          const d = deviceView();
          const xs = pixelsOf(column, d.x, d.size), ys = pixelsOf(row, d.y, d.size);
          return {x: (xs[0] + xs[1] + 1) / 2 / view.ratio, y: (ys[0] + ys[1] + 1) / 2 / view.ratio};
        },
        view: () => Object.assign({}, view),
        labels: () => axisLabels.map((l) => Object.assign({}, l)),
      },
    };
  }

  return mapView;
})();
